# The release-key settings as the configure step judges them. Run with
# `cmake -P` and no definitions, it configures each case of its table by
# running itself again with that case's settings, and checks the exit status
# and the message. One failing case fails the whole script with its name.

cmake_minimum_required(VERSION 3.20)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

if(DEFINED CASE_KEYS)
  include(${root}/cmake/release_keys.cmake)
  kuvaro_check_signing_setting("${CASE_KEYS}" "${CASE_SIGNED}" "${CASE_FLOOR}" "${CASE_SELF_UPDATE}")
  return()
endif()

set(key "007453e8ef613ea7f9d547588e178b36fa60dc18716694717484cd040c0503d17e780d4f9552b5f4c01e7125e61680cbb777d0ec712e71d34570b23e84dcf0b4")
string(REPLACE "0074" "0075" other_key "${key}")

# name | KUVARO_SELF_UPDATE | KUVARO_SIGNED | KUVARO_RELEASE_KEYS | KUVARO_MIN_RELEASE | passes | what the output says
set(cases
  "no keys, switch off|OFF|OFF||| yes|Signed releases: off"
  "switch on, no keys|OFF|ON||| no|KUVARO_SIGNED=ON, but KUVARO_RELEASE_KEYS holds no key"
  "switch on, a blank|OFF|ON| || no|KUVARO_SIGNED=ON, but KUVARO_RELEASE_KEYS holds no key"
  "switch on, a semicolon|OFF|ON|SEMICOLON|| no|KUVARO_SIGNED=ON, but KUVARO_RELEASE_KEYS holds no key"
  "switch on, a comma|OFF|ON|,|| no|KUVARO_SIGNED=ON, but KUVARO_RELEASE_KEYS holds no key"
  "switch on, one key|OFF|ON|${key}|| yes|Signed releases: on, 1 key\\(s\\)"
  "switch on, two keys and blanks|OFF|ON| ${key} , ${other_key} || yes|Signed releases: on, 2 key\\(s\\)"
  "switch on, a short key|OFF|ON|${key}0|| no|is not a public key of 128 hex digits"
  "switch off, a key|OFF|OFF|${key}|| yes|Signed releases: on, 1 key\\(s\\), lowest release for a first install 0"
  "a floor|OFF|ON|${key}|42| yes|lowest release for a first install 42"
  "a floor with a leading zero|OFF|ON|${key}|042| no|KUVARO_MIN_RELEASE: \"042\" is not a release number"
  "a floor of letters|OFF|ON|${key}|ten| no|KUVARO_MIN_RELEASE: \"ten\" is not a release number"
  "a floor of 19 digits|OFF|ON|${key}|1234567890123456789| no|is not a release number"
  "a floor without keys|OFF|OFF||7| no|KUVARO_MIN_RELEASE needs release keys"
  "self-update without keys|ON|OFF||| no|KUVARO_SELF_UPDATE=ON needs release keys"
  "self-update, switch on, no keys|ON|ON||| no|KUVARO_SIGNED=ON, but KUVARO_RELEASE_KEYS holds no key"
  "self-update with a key, switch off|ON|OFF|${key}|| no|KUVARO_SELF_UPDATE=ON needs KUVARO_SIGNED=ON"
  "self-update, signed|ON|ON|${key}|| yes|Signed releases: on, 1 key\\(s\\)"
)

set(failures "")
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 self_update)
  list(GET fields 2 signed)
  list(GET fields 3 keys)
  list(GET fields 4 floor)
  list(GET fields 5 passes)
  list(GET fields 6 expected)
  string(STRIP "${passes}" passes)
  # A list separator cannot travel inside the table's own list; a quoted
  # argument carries it whole.
  string(REPLACE "SEMICOLON" ";" keys "${keys}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DCASE_SELF_UPDATE=${self_update}" "-DCASE_SIGNED=${signed}" "-DCASE_KEYS=${keys}" "-DCASE_FLOOR=${floor}"
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(passes STREQUAL "yes" AND NOT status EQUAL 0)
    string(APPEND failures "\n${name}: refused: ${said}")
  elseif(passes STREQUAL "no" AND status EQUAL 0)
    string(APPEND failures "\n${name}: accepted: ${said}")
  elseif(NOT said MATCHES "${expected}")
    string(APPEND failures "\n${name}: does not say \"${expected}\": ${said}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "release-key settings judged wrongly:${failures}")
endif()
