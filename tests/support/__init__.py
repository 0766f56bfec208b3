"""What the tests share: fakes, twins, oracles, case tables and the loaders of the test-only modules."""
