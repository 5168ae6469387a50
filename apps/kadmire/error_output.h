// How the command line answers a failure of the library: the stream its message goes to and
// the exit status, by what went wrong.
#pragma once

#include "kadmire/error.h"

#include <cstdio>

struct error_output {
  std::FILE* stream;
  int status;
};

// A setting or an input the analysis does not take is a refusal, said on standard output
// with status 0 like the command line's own refusals; a file that cannot be read or written,
// memory that cannot be had and a broken contract are failures, said on standard error with
// status 1.
inline error_output output_of(kadmire::error_kind kind)
{
  switch (kind) {
    case kadmire::error_kind::bad_settings:
    case kadmire::error_kind::unsupported_layout:
      return {stdout, 0};
    case kadmire::error_kind::not_found:
    case kadmire::error_kind::damaged_input:
    case kadmire::error_kind::unreadable_input:
    case kadmire::error_kind::output_failure:
    case kadmire::error_kind::resource_exhausted:
    case kadmire::error_kind::invalid_call:
      break;
  }
  return {stderr, 1};
}
