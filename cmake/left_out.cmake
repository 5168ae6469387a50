# The parts of a build that are made only when what they need is found (the tests, the reading
# of recordings, the Python module, the live meter, ...). Each part that is left out says so
# where it is decided, through kadmire_left_out(), in words that name what is missing and the
# Debian packages that bring it; the top level repeats the list at the end of the configure
# step, beside the one script that installs everything the tests need.
function(kadmire_left_out text)
  message(STATUS "${text}")
  set_property(GLOBAL APPEND PROPERTY KADMIRE_LEFT_OUT "${text}")
endfunction()

function(kadmire_print_left_out)
  get_property(left_out GLOBAL PROPERTY KADMIRE_LEFT_OUT)
  if(NOT left_out)
    if(KADMIRE_TESTS)
      message(STATUS "Everything is built, and every test is registered")
    else()
      message(STATUS "Everything is built; the tests are left out (KADMIRE_TESTS=OFF)")
    endif()
    return()
  endif()
  list(LENGTH left_out count)
  message(STATUS "Left out of this build (${count}):")
  foreach(text IN LISTS left_out)
    message(STATUS "  - ${text}")
  endforeach()
  message(STATUS "tools/install-dependencies.sh installs everything the build and its tests can use "
                 "(Debian; apt-get through sudo, and npm ci in tests/browser); then configure again")
endfunction()
