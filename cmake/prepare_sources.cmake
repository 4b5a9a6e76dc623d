# Sources of the build-time data tool, shared by the program's build and the
# host-only build of tools/host.
set(TESSARO_PREPARE_SOURCES
    ${TESSARO_ROOT}/tools/prepare_data.cpp
    ${TESSARO_ROOT}/src/common/strings.cpp
    ${TESSARO_ROOT}/src/store/prepared.cpp
    ${TESSARO_ROOT}/src/store/families.cpp
    ${TESSARO_ROOT}/src/store/labels.cpp
    ${TESSARO_ROOT}/src/x509/certificate.cpp
    ${TESSARO_ROOT}/src/x509/der.cpp
    ${TESSARO_ROOT}/src/x509/keydecode.cpp
    ${TESSARO_ROOT}/src/x509/pem.cpp)
if(WIN32)
  list(APPEND TESSARO_PREPARE_SOURCES ${TESSARO_ROOT}/src/platform/clock_windows.cpp)
else()
  list(APPEND TESSARO_PREPARE_SOURCES ${TESSARO_ROOT}/src/platform/clock_posix.cpp)
endif()
