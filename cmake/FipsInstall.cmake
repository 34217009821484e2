file(COPY_FILE "${MODULE}" "${OUT}/fips.so")
execute_process(COMMAND "${OPENSSL}" fipsinstall -module "${OUT}/fips.so" -out "${OUT}/fipsmodule.cnf.tmp"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl fipsinstall failed: ${err}")
endif()
file(READ "${OUT}/fipsmodule.cnf.tmp" cnf)
file(REMOVE "${OUT}/fipsmodule.cnf.tmp")
# Activation is the server's job: an activating module section would load silently from the wrong path.
string(REGEX REPLACE "\nactivate[ ]*=[^\n]*" "" cnf "${cnf}")
file(WRITE "${OUT}/fipsmodule.cnf" "${cnf}")
file(WRITE "${OUT}/openssl.cnf" "# OpenSSL configuration of meridane-qiv: the fips provider is declared here and loaded by the
# server from the executable's folder; the default provider is never activated.
config_diagnostics = 1
openssl_conf = openssl_init

[openssl_init]
providers = provider_sect

[provider_sect]
fips = fips_sect

# Contents of fipsmodule.cnf (inlined: relative includes resolve against the current folder).
${cnf}")
