# Places the FIPS provider beside the executable: fips.so from tools/build-fips.sh's cache,
# fipsmodule.cnf from `openssl fipsinstall`, and openssl.cnf that declares the fips provider without
# activating it (the server loads it by name through the provider search path).
file(GLOB fips_candidates "${MERIDANE_FIPS_CACHE}/*/fips.so")
if(NOT fips_candidates)
  message(FATAL_ERROR "No FIPS provider under ${MERIDANE_FIPS_CACHE}: run tools/setup.sh first")
endif()
list(SORT fips_candidates COMPARE NATURAL ORDER DESCENDING)
list(GET fips_candidates 0 MERIDANE_FIPS_MODULE)
find_program(OPENSSL_BIN openssl REQUIRED)
add_custom_command(
  OUTPUT "${MERIDANE_OUT_DIR}/fips.so" "${MERIDANE_OUT_DIR}/fipsmodule.cnf" "${MERIDANE_OUT_DIR}/openssl.cnf"
  COMMAND ${CMAKE_COMMAND} -DMODULE=${MERIDANE_FIPS_MODULE} -DOUT=${MERIDANE_OUT_DIR} -DOPENSSL=${OPENSSL_BIN}
          -P "${CMAKE_SOURCE_DIR}/cmake/FipsInstall.cmake"
  DEPENDS "${MERIDANE_FIPS_MODULE}" "${CMAKE_SOURCE_DIR}/cmake/FipsInstall.cmake"
  COMMENT "Installing the OpenSSL FIPS provider beside the executable")
add_custom_target(meridane_fips ALL DEPENDS "${MERIDANE_OUT_DIR}/openssl.cnf")
