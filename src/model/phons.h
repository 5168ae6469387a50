// Loudness level in phons of a loudness in sones.
#pragma once

// Phons of a loudness of n_sones, interpolated linearly against log2 of the loudness in the
// model's sone/phon table. At or below 1.15e-9 sones (silence included) gives -25.0; above
// the table's last row (19850 sones, with a tolerance of 0.0001 in log2) gives the marker 999.0.
double sones_to_phons(double n_sones);
