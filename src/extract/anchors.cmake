# Which file gives classifyIpv4() and classifyMac() for the target: the SSE2
# version on x86-64, the scalar one forwarded elsewhere. The main build and
# the fuzzers' build both take the choice from here.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(NETSIFT_ANCHORS anchors_sse2.cc)
  set(NETSIFT_OTHER_ANCHORS anchors_without_sse2.cc)
else()
  set(NETSIFT_ANCHORS anchors_without_sse2.cc)
  set(NETSIFT_OTHER_ANCHORS anchors_sse2.cc)
endif()
