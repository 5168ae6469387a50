// The scale of the 16-bit input samples: a full-scale sample (32768) is 1.0.
#pragma once

constexpr double sample_scale = 0.000030517578125;  // 2^-15
