# The fuzz targets: NAME_fuzz.cc with seeds in corpus/NAME/ and fixed crashes in regressions/NAME/.
set(DARUZE_FUZZ_TARGETS expand round_trip archive catalog maintenance)
