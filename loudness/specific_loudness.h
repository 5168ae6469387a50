// Specific loudness of one block from its signal and background excitation patterns.
#pragma once

#include <span>

// Rows of the specific-loudness column: 0.25 k Cam, k = 1..156; rows 1..6 are always 0 and
// row i + 6 holds excitation point i.
constexpr int sp_loud_rows = 156;
constexpr int sp_loud_first_row = 7;

// Excitation level at absolute threshold in dB against frequency f_hz (asked up to 500 Hz).
double thrq_db(double f_hz);

// Compressive exponent against g_db = 10 log10 G (0 or negative) of the low-frequency gain G.
double alpha_of_g(double g_db);

// Factor by which 10^0.363 is multiplied to give the additive constant A, against alpha.
double a_factor(double alpha);

// Linear ratio K of the signal excitation at its masked threshold to the background
// excitation, against frequency f_khz in kHz; 10^-0.3 from 1 kHz upward.
double k_factor(double f_khz);

// Fills sp_loud[1..156] (sones per Cam) from the signal and background excitations
// es[1..150], en[1..150] (linear intensity, each at least 1e-10): the partial loudness of the
// signal heard in the background. An excitation at its floor everywhere gives all zeros;
// a negative value is reported on standard error and kept.
void compute_sp_loud(std::span<const double> es, std::span<const double> en, std::span<double> sp_loud);
