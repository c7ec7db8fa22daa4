# The release-key settings of a launcher, checked at configure time so that
# a mistake stops the build instead of making a launcher that quietly trusts
# the web server. Plain functions, usable in script mode (cmake -P) too.

# Largest floor accepted: the statements' decimal fields stop at 18 digits.
set(KUVARO_MAX_RELEASE_DIGITS 18)

# kuvaro_parse_release_keys(keys out_initializers out_count): `keys` in the
# KUVARO_RELEASE_KEYS form (none, or one or two P-256 public keys of 128 hex
# digits, X then Y, separated by ";" or ","; blanks around a key ignored).
# Sets out_initializers to "PublicKey{{0x..,...}}," per key and out_count to
# the number of keys. A malformed list stops the configure step.
function(kuvaro_parse_release_keys keys out_initializers out_count)
  string(REPLACE "," ";" key_list "${keys}")
  set(initializers "")
  set(seen "")
  foreach(key IN LISTS key_list)
    string(STRIP "${key}" key)
    if(key STREQUAL "")
      continue()
    endif()
    string(TOLOWER "${key}" key)
    string(LENGTH "${key}" digits)
    if(NOT digits EQUAL 128 OR NOT key MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "KUVARO_RELEASE_KEYS: \"${key}\" is not a public key of 128 hex digits "
                          "(as kuvaro-publish keygen prints it)")
    endif()
    if(key IN_LIST seen)
      message(FATAL_ERROR "KUVARO_RELEASE_KEYS: the same key is given twice")
    endif()
    list(APPEND seen "${key}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${key}")
    string(APPEND initializers "PublicKey{{${bytes}}},")
  endforeach()
  list(LENGTH seen count)
  if(count GREATER 2)
    message(FATAL_ERROR "KUVARO_RELEASE_KEYS: at most two keys (the current one and the next)")
  endif()
  set(${out_initializers} "${initializers}" PARENT_SCOPE)
  set(${out_count} ${count} PARENT_SCOPE)
endfunction()

# kuvaro_parse_release_floor(floor key_count out_floor): `floor` in the
# KUVARO_MIN_RELEASE form (empty, or a decimal release number without a
# leading zero), for a launcher with `key_count` keys. Sets out_floor to the
# number, 0 when none is set. A floor without keys would protect nothing and
# stops the configure step, as does a malformed one.
function(kuvaro_parse_release_floor floor key_count out_floor)
  string(STRIP "${floor}" floor)
  if(floor STREQUAL "" OR floor STREQUAL "0")
    set(${out_floor} 0 PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${floor}" digits)
  if(NOT floor MATCHES "^[1-9][0-9]*$" OR digits GREATER KUVARO_MAX_RELEASE_DIGITS)
    message(FATAL_ERROR "KUVARO_MIN_RELEASE: \"${floor}\" is not a release number "
                        "(a decimal number without a leading zero, at most ${KUVARO_MAX_RELEASE_DIGITS} digits)")
  endif()
  if(key_count EQUAL 0)
    message(FATAL_ERROR "KUVARO_MIN_RELEASE needs release keys (KUVARO_RELEASE_KEYS): "
                        "a launcher without keys checks no release")
  endif()
  set(${out_floor} ${floor} PARENT_SCOPE)
endfunction()

# kuvaro_check_self_update_keys(what key_count): a launcher that replaces
# itself runs whatever program it takes, so without a key to check that
# program's signature it would run what anyone on the network path, or with
# the web root, hands it. `what` names the setting in the message.
function(kuvaro_check_self_update_keys what key_count)
  if(key_count EQUAL 0)
    message(FATAL_ERROR "${what} needs release keys (KUVARO_RELEASE_KEYS): a launcher that replaces itself "
                        "without checking a signature runs whatever program the network or the web root hands it")
  endif()
endfunction()

# kuvaro_check_signing_setting(keys signed floor [self_update]): the settings
# of the launcher players get. Always says whether signed releases are on;
# with `signed` true (KUVARO_SIGNED=ON) at least one valid key is required, so
# a blank or mistyped list cannot make an unsigned launcher of a signing
# build. With `self_update` true (KUVARO_SELF_UPDATE=ON) the build must be a
# signing one: keys, and the switch that keeps them from going missing.
function(kuvaro_check_signing_setting keys signed floor)
  set(self_update "${ARGN}")
  kuvaro_parse_release_keys("${keys}" initializers count)
  if(signed AND count EQUAL 0)
    message(FATAL_ERROR "KUVARO_SIGNED=ON, but KUVARO_RELEASE_KEYS holds no key: "
                        "give the public key that kuvaro-publish keygen printed (128 hex digits)")
  endif()
  if(self_update)
    kuvaro_check_self_update_keys("KUVARO_SELF_UPDATE=ON" ${count})
    if(NOT signed)
      message(FATAL_ERROR "KUVARO_SELF_UPDATE=ON needs KUVARO_SIGNED=ON: a launcher that replaces itself must "
                          "never come out of a build whose keys went missing")
    endif()
  endif()
  kuvaro_parse_release_floor("${floor}" ${count} parsed_floor)
  if(count EQUAL 0)
    message(STATUS "Signed releases: off (no release keys; the launcher trusts the web server)")
  else()
    message(STATUS "Signed releases: on, ${count} key(s), lowest release for a first install ${parsed_floor}")
  endif()
endfunction()
