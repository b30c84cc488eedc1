# SPDX-License-Identifier: MIT
# The distribution's hardening flags for the optimised build types (Release, RelWithDebInfo):
# dpkg-buildflags with DEB_BUILD_MAINT_OPTIONS=hardening=+all, less what is not hardening (the
# optimisation and debug levels, which the build type sets, and the file-prefix map, which is
# for reproducible archives). Where dpkg-buildflags is missing the same set is given by hand.
set(VORLA_HARDENING_TYPES Release RelWithDebInfo)
if(CMAKE_BUILD_TYPE IN_LIST VORLA_HARDENING_TYPES AND NOT VORLA_SANITIZE AND NOT VORLA_FUZZ)
  find_program(VORLA_DPKG_BUILDFLAGS dpkg-buildflags)
  set(VORLA_HARDENING_COMPILE)
  set(VORLA_HARDENING_LINK)
  if(VORLA_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${VORLA_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-O[0-9sgz]?$|^-g[0-9]?$|^-ffile-prefix-map=")
      if(kind STREQUAL LDFLAGS)
        list(APPEND VORLA_HARDENING_LINK ${flags})
      else()
        list(APPEND VORLA_HARDENING_COMPILE ${flags})
      endif()
    endforeach()
  else()
    set(VORLA_HARDENING_COMPILE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
        -Wformat -Werror=format-security)
    set(VORLA_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)
  endif()
  # Newer dpkg adds stack clash protection and branch protection (control-flow integrity) to
  # the set; an older one leaves them out, so they are added where the compiler takes them.
  include(CheckCXXCompilerFlag)
  foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
    string(MAKE_C_IDENTIFIER "VORLA_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      list(APPEND VORLA_HARDENING_COMPILE ${flag})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES VORLA_HARDENING_COMPILE)
  add_compile_options(${VORLA_HARDENING_COMPILE})
  add_link_options(${VORLA_HARDENING_LINK})
  # Programs are position independent whatever the compiler's default.
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  message(STATUS "Hardening: ${VORLA_HARDENING_COMPILE} ${VORLA_HARDENING_LINK} (position independent)")
endif()
