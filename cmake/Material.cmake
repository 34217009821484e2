# The built-in certificates, keys and pass-phrase material (meridane_material, built in material/). Taken from
# MERIDANE_MATERIAL_DIR when set (it must hold the files tools/material/generate.sh makes, passphrase.enc
# included); otherwise a fresh set is generated into the build folder. Only certificates, encrypted keys
# and the encrypted pass phrase with its derivation inputs are embedded.
# The CDUT signer's host name (the CN the server requires of a CDUT's signer) and the built-in distribution
# endpoints (";"-separated), used when no signed QIV_CDUT_URLS is set.
set(MERIDANE_CDUT_SIGNER_HOST "cdut.meridane.example" CACHE STRING "Host name in the CDUT signer's CN")
set(MERIDANE_CDUT_URLS "https://cdut.meridane.example/qiv/CDUT.txt" CACHE STRING "Built-in CDUT endpoints")
# Certificates every validation trusts besides the machine's stores (for example an outside CA's
# intermediate that the CDUT signer's chain needs): a PEM file of one or more certificates; none by default.
set(MERIDANE_EXTRA_TRUSTED_CERTIFICATES "" CACHE FILEPATH "PEM file of built-in extra trusted certificates (empty: none)")
set(material_files maker-ca.pem localhost-ca.pem localhost.pem localhost.key.pem passphrase.enc kdf-password.txt kdf-salt.txt
                   kdf-iv.txt cdut-signer.pem code-signing.pem trusted.pem)
if(MERIDANE_MATERIAL_DIR)
  set(material_dir "${MERIDANE_MATERIAL_DIR}")
  set(material_inputs)
  foreach(f IN LISTS material_files)
    list(APPEND material_inputs "${material_dir}/${f}")
  endforeach()
else()
  set(material_dir "${CMAKE_BINARY_DIR}/material")
  file(MAKE_DIRECTORY "${material_dir}")
  add_executable(meridane_material_tool "${CMAKE_SOURCE_DIR}/tools/material/encrypt_passphrase.cpp")
  target_link_libraries(meridane_material_tool PRIVATE OpenSSL::Crypto)
  set(material_inputs)
  foreach(f IN LISTS material_files)
    list(APPEND material_inputs "${material_dir}/${f}")
  endforeach()
  add_custom_command(
    OUTPUT ${material_inputs}
    COMMAND bash "${CMAKE_SOURCE_DIR}/tools/material/generate.sh" "${material_dir}" "${MERIDANE_CDUT_SIGNER_HOST}"
    COMMAND meridane_material_tool passphrase.txt kdf-password.txt kdf-salt.txt kdf-iv.txt passphrase.enc
    WORKING_DIRECTORY "${material_dir}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/material/generate.sh" meridane_material_tool
    COMMENT "Generating the built-in certificates and keys")
endif()
set(MERIDANE_MATERIAL_PATH "${material_dir}" CACHE INTERNAL "Folder of the built-in material in use")
set(material_cpp "${CMAKE_BINARY_DIR}/generated/BuiltinMaterial.cpp")
add_custom_command(
  OUTPUT "${material_cpp}"
  COMMAND ${CMAKE_COMMAND} -DDIR=${material_dir} -DOUT=${material_cpp}
          "-DEXTRA=${MERIDANE_EXTRA_TRUSTED_CERTIFICATES}" -P "${CMAKE_SOURCE_DIR}/cmake/EmbedMaterial.cmake"
  DEPENDS ${material_inputs} ${MERIDANE_EXTRA_TRUSTED_CERTIFICATES} "${CMAKE_SOURCE_DIR}/cmake/EmbedMaterial.cmake"
  COMMENT "Embedding the built-in material")
add_library(meridane_material STATIC "${material_cpp}" "${CMAKE_SOURCE_DIR}/material/CdutSettings.cpp")
set_source_files_properties("${CMAKE_SOURCE_DIR}/material/CdutSettings.cpp" PROPERTIES COMPILE_DEFINITIONS
  "MERIDANE_CDUT_SIGNER_HOST=\"${MERIDANE_CDUT_SIGNER_HOST}\";MERIDANE_CDUT_URLS=\"${MERIDANE_CDUT_URLS}\"")
