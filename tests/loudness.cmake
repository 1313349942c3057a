# The loudness meter's measuring blocks (K-weighting, true peak, gating)
# against the standard's figures and libebur128.
if(TARGET mirel_daylog)
  mirel_test(test_bs1770 CORE mirel_daylog SOURCES test_bs1770.cpp)
  target_link_libraries(test_bs1770 PRIVATE PkgConfig::EBUR128)
endif()
