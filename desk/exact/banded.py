"""The banded preconditioner of the deep tables' walk: the LU of the walk's shallow part."""

from __future__ import annotations

from collections.abc import Iterator, Mapping

import numpy as np
from scipy import sparse
from scipy.linalg import lapack
from scipy.sparse.linalg import splu

from desk.exact.ends import Floats, Ints
from desk.exact.kernels import Kernel, Variant

COLUMNS_AT_ONCE = 8192  # band columns filled together
BAND_OVER_SPARSE = 8  # the band is taken while it holds at most this many cells per nonzero ...
BAND_SLACK_PER_ROW = 50  # ... plus this many per row; else SuperLU's sparse LU


class Banded:
    """The LU of the walk's shallow part by LAPACK's banded LU (no fill outside the band, unlike a
    general sparse LU), its band filled straight from the low rows and the high rows' kernels;
    SuperLU's where the band is wide."""

    def __init__(
        self,
        size: int,
        low_part: sparse.csr_matrix,
        rows_of: Mapping[Variant, Ints],
        kernels: Mapping[Variant, Kernel],
        reach: int | None = None,
    ) -> None:
        coo = low_part.tocoo()
        if reach is not None:  # the low rows' restarts farther up left out: it only preconditions
            kept = coo.col - coo.row <= reach
            coo = sparse.coo_matrix((coo.data[kept], (coo.row[kept], coo.col[kept])), shape=coo.shape)

        def pieces() -> Iterator[tuple[Ints, Ints, Floats]]:
            """Its entries, piece by piece: the low rows, then each variant's identity and kernel."""
            yield coo.row, coo.col, coo.data
            for v, kernel in kernels.items():
                r = rows_of[v]
                yield r, r, np.ones(r.shape[0])
                for o, p in kernel.items():
                    inside = r[(r + o >= 0) & (r + o < size)]
                    yield inside, inside + o, np.full(inside.shape[0], -p)

        offsets = coo.col - coo.row
        kernel_offsets = [o for k in kernels.values() for o in k]
        self.kl = int(max(0, -min(int(offsets.min(initial=0)), min(kernel_offsets, default=0))))
        self.ku = int(max(0, max(int(offsets.max(initial=0)), max(kernel_offsets, default=0))))
        nnz = coo.nnz + sum(rows_of[v].shape[0] * len(k) for v, k in kernels.items())
        self.sparse = None
        if (2 * self.kl + self.ku + 1) * size > BAND_OVER_SPARSE * nnz + BAND_SLACK_PER_ROW * size:
            rows, cols, vals = (np.concatenate(part) for part in zip(*pieces(), strict=True))
            self.sparse = splu(sparse.csc_matrix((vals, (rows, cols)), shape=(size, size)), permc_spec="NATURAL")
            return
        band = self._band(size, rows_of, kernels)
        band[self.kl + self.ku - (coo.col - coo.row), coo.col] += coo.data
        self.lu, self.piv, info = lapack.dgbtrf(band, self.kl, self.ku, overwrite_ab=1)
        if info != 0:
            raise np.linalg.LinAlgError(f"the banded LU failed ({info})")

    def _band(self, size: int, rows_of: Mapping[Variant, Ints], kernels: Mapping[Variant, Kernel]) -> Floats:
        """The band of the high rows, column by column: band[kl + t, c] is row c - ku + t at offset
        ku - t, so a column's entries are its rows' variants read through one table (the last row
        of which, for the low rows and those outside the walk, is zero)."""
        band = np.zeros((2 * self.kl + self.ku + 1, size), order="F")
        width = self.kl + self.ku + 1
        table = np.zeros((len(kernels) + 1, width))
        variant = np.full(size + width - 1, len(kernels), dtype=np.intp)  # of row i at i + ku
        for n, (v, kernel) in enumerate(kernels.items()):
            table[n, self.ku] = 1.0
            for o, p in kernel.items():
                table[n, self.ku - o] -= p
            variant[rows_of[v] + self.ku] = n
        windows = np.lib.stride_tricks.sliding_window_view(variant, width)
        common = int(np.bincount(variant, minlength=len(kernels) + 1).argmax())
        for c in range(0, size, COLUMNS_AT_ONCE):
            block = windows[c : c + COLUMNS_AT_ONCE]
            columns = band[self.kl :, c : c + block.shape[0]].T  # (column, t), in place
            columns[...] = table[common]
            for n in set(np.unique(variant[c : c + block.shape[0] + width - 1]).tolist()) - {common}:
                np.copyto(columns, table[n], where=block == n)
        return band

    def solve(self, b: Floats, trans: bool = False) -> Floats:
        if self.sparse is not None:
            x: Floats = self.sparse.solve(b, trans="T" if trans else "N")
            return x
        x, info = lapack.dgbtrs(self.lu, self.kl, self.ku, b, self.piv, trans=1 if trans else 0)
        if info != 0:
            raise np.linalg.LinAlgError(f"the banded solve failed ({info})")
        return x
