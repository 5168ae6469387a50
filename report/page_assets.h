// The page template, compiled in from report/page/page.html with the charting library of
// third_party/uplot/ in its places and the hashes of its scripts in its Content-Security-Policy
// (cmake/page_template.cmake, run by the build). What is left to fill is the data's place.
#pragma once

#include <cstddef>

extern const char page_template_text[];
extern const std::size_t page_template_size;
