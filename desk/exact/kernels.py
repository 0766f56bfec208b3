"""The shallow kernels of the deep tables' walk: the shallow steps played out once from a restart,
and the products of sparse kernels with vectors, by FFT (`Correlations`, `Convolutions`) or term by
term (`Convolutions.direct_sum`)."""

from __future__ import annotations

from collections.abc import Hashable, Mapping, Sequence
from dataclasses import dataclass
from enum import IntEnum
from functools import lru_cache
from heapq import heapify, heappop, heappush

import numpy as np
from scipy import fft

from desk.exact.chain import Chain
from desk.exact.ends import Floats
from desk.twins import P_TWO_DOZENS

PRECONDITION_TAIL = 2e-3  # of a shallow kernel's mass, farthest up, left out of the banded LU
BLOCK_ALIGN = 8  # rows per Toeplitz block: the kernel's span rounded up to a multiple of this

Kernel = dict[int, float]  # offset -> mass


class Variant(IntEnum):
    """How a restart balance's runs take a win that leaves them exactly ten units below it, by the
    run's floats (Chain.restart_on_ten_units): the restart balances fall into these two."""

    STAYS = 0  # the progression goes on
    RESTARTS = 1  # the run restarts there


@dataclass
class Shallow:
    """The shallow steps played out from a restart, with no node cut off."""

    restarts: Kernel  # deficit at the restart -> mass
    entries: Kernel  # deficit entering the first deep step -> mass
    spins: float
    need: int  # the fewest cents of restart balance that stake every shallow node
    staked: float = 0.0  # cents laid, summed over the spins


@lru_cache(maxsize=4)  # the cheap refusals play them too, just before the solve
def shallow(chain: Chain, first_deep: int, variant: Variant) -> Shallow:
    """Plays the shallow steps (those before `first_deep`) out from a restart."""
    restarts: Kernel = {}
    entry = {0: 1.0}
    spins = staked = 0.0
    need = 0
    ten_restarts = variant == Variant.RESTARTS
    for k in range(1, first_deep):
        s = chain.step(k)
        # Both wins lower the deficit: the deepest node first, each once, with all that reaches it.
        arriving = dict(entry)
        deepest_first = [-d for d in arriving]
        heapify(deepest_first)
        spun: dict[int, float] = {}
        while deepest_first:
            d = -heappop(deepest_first)
            m = spun[d] = arriving.pop(d)
            need = max(need, d + s.pay)
            for net, p in ((s.dozen_net, P_TWO_DOZENS), (s.covered_net, s.p_covered)):
                if p == 0:
                    continue
                e = d + net
                if chain.stays(e) and not (ten_restarts and e == chain.ten_units_cents and e > 0):
                    if e not in arriving:
                        arriving[e] = 0.0
                        heappush(deepest_first, -e)
                    arriving[e] += p * m
                else:
                    restarts[e] = restarts.get(e, 0.0) + p * m
        spins += sum(spun.values())
        staked += s.stake * sum(spun.values())
        entry = {}
        if s.p_loss > 0:
            for d, m in spun.items():
                entry[d + s.stake] = entry.get(d + s.stake, 0.0) + s.p_loss * m
    return Shallow(restarts, entry, spins, need, staked)


def reach(kernels: Mapping[Variant, Kernel]) -> int:
    """How far up the banded LU follows the shallow restarts: the farthest offset but for a tail of
    at most PRECONDITION_TAIL of each kernel's mass (a narrower band for a step or so more of GMRES)."""
    farthest = 0
    for kernel in kernels.values():
        tail = 0.0
        for o in sorted(kernel, reverse=True):
            tail += kernel[o]
            if tail > PRECONDITION_TAIL:
                farthest = max(farthest, o)
                break
    return farthest


def _dense(kernel: Kernel, first: int, span: int) -> Floats:
    """The kernel as a dense vector of offsets first .. first + span."""
    dense = np.zeros(span + 1)
    for o, m in kernel.items():
        dense[o - first] += m
    return dense


class Correlations[G: Hashable]:
    """Sums sum_o K_g[o] * v_g[i + o] for i in range(size), for many sparse kernels K_g, through one
    FFT length: each kernel's transform is taken once, each vector's once per application."""

    def __init__(self, kernels: Mapping[G, Kernel], size: int) -> None:
        offsets = [o for k in kernels.values() for o in k]
        self.first = min(offsets, default=0)
        b = max(offsets, default=0)
        self.size, self.span = size, b - self.first
        self.read_length = size + self.span  # the stretch of each vector that is read
        self.fft_length = 1 << (self.read_length + self.span).bit_length()
        self.hat: dict[G, Floats] = {
            g: fft.rfft(_dense(kernel, self.first, self.span)[::-1], self.fft_length) for g, kernel in kernels.items()
        }

    def transform(self, v: Floats) -> Floats:
        w = np.zeros(self.read_length)
        lo, hi = max(0, self.first), min(v.shape[0], self.first + self.read_length)
        if hi > lo:
            w[lo - self.first : hi - self.first] = v[lo:hi]
        spectrum: Floats = fft.rfft(w, self.fft_length)
        return spectrum

    def back(self, total: Floats) -> Floats:
        values: Floats = fft.irfft(total, self.fft_length)[self.span : self.span + self.size]
        return values


class Convolutions[G: Hashable]:
    """For each group's kernel K (offset -> mass), z[l] = sum_o K[o] y[l - o] over the lines l:
    where the walk's rows i send mass y[i] into the lines i + o (the adjoint of Correlations)."""

    def __init__(self, kernels: Mapping[G, Kernel], size: int, n_lines: int) -> None:
        offsets = [o for k in kernels.values() for o in k]
        self.first = min(offsets, default=0)
        self.span = max(offsets, default=0) - self.first
        self.n_lines = n_lines
        self.fft_length = 1 << (size + self.span).bit_length()
        self.kernels = kernels
        self.block = -(-(self.span + 1) // BLOCK_ALIGN) * BLOCK_ALIGN  # rows per block: a kernel spans two at most
        self.blocks: dict[tuple[G, ...], Floats] = {}
        self.hat: dict[G, Floats] = {
            g: fft.rfft(_dense(kernel, self.first, self.span), self.fft_length) for g, kernel in kernels.items()
        }

    def transform(self, y: Floats) -> Floats:
        spectrum: Floats = fft.rfft(y, self.fft_length)
        return spectrum

    def direct(self, g: G, y: Floats) -> Floats:
        """back(hat[g] * transform(y)) without the FFT's rounding, which spreads over every line."""
        return self.direct_sum([(g, y)])

    def _toeplitz(self, key: tuple[G, ...]) -> Floats:
        """Per kernel of `key`, its Toeplitz block of a line's own block and of the one before it."""
        pieces = []
        for g in key:
            dense = _dense(self.kernels[g], self.first, self.span)
            this, before = np.zeros((self.block, self.block)), np.zeros((self.block, self.block))
            for t, m in enumerate(dense):
                rows = np.arange(self.block - t)
                this[rows, rows + t] = m
                if t:
                    rows = np.arange(self.block - t, self.block)
                    before[rows, rows + t - self.block] = m
            pieces += [this, before]
        return np.concatenate(pieces)

    def direct_sum(self, terms: Sequence[tuple[G, Floats]]) -> Floats:
        """The sum of direct(g, y) over the terms: each line's sum of its own terms, by blocks of
        rows against two Toeplitz blocks of each kernel (the block of a line and the one before
        it), all in one matrix product."""
        key = tuple(g for g, _ in terms)
        if key not in self.blocks:
            self.blocks[key] = self._toeplitz(key)
        n = max(y.shape[0] for _, y in terms)
        count = -(-(n + self.span) // self.block)
        laid = np.zeros((count, 2 * len(terms) * self.block))
        for q, (_, y) in enumerate(terms):
            flat = np.zeros((count + 1) * self.block)  # a block of zeros, then y
            flat[self.block : self.block + y.shape[0]] = y
            by_block = flat.reshape(count + 1, self.block)
            laid[:, 2 * q * self.block : (2 * q + 1) * self.block] = by_block[1:]
            laid[:, (2 * q + 1) * self.block : (2 * q + 2) * self.block] = by_block[:-1]
        full = (laid @ self.blocks[key]).ravel()  # full[p]: sum_t K[first + t] y[p - t]
        z = np.zeros(self.n_lines)
        lo, hi = max(0, self.first), min(self.n_lines, self.first + full.shape[0])
        if hi > lo:
            z[lo:hi] = full[lo - self.first : hi - self.first]
        return z

    def back(self, spectrum: Floats) -> Floats:
        """The lines from the sum of kernels' transforms times vectors' transforms."""
        z = fft.irfft(spectrum, self.fft_length)  # z[t] is line first + t
        out = np.zeros(self.n_lines)
        lo, hi = max(0, self.first), min(self.n_lines, self.first + self.fft_length)
        out[lo:hi] = z[lo - self.first : hi - self.first]
        return out
