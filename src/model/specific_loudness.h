// Specific loudness of one block from its signal and background excitation patterns.
#pragma once

#include <cmath>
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

// Points more than this far below the threshold in quiet are inaudible: their row stays 0.
constexpr double inaudible_margin_db = 30.0;
// Sum of signal and background excitation above which the compression becomes a square root.
constexpr double high_level_excitation = 1e10;

// The parameters of the specific loudness at point i (1..150) of the excitation grid: centre
// frequency, threshold in quiet (excitation level in dB and linear), low-frequency gain G,
// compressive exponent alpha, additive constant A, and the ratio K of the masked threshold to
// the background excitation.
struct sp_loud_point {
  double fc_hz, thrq_db, ethrq, gain, alpha, a, k;
};
sp_loud_point sp_loud_point_at(int i);

// Everything of the specific loudness at a point that does not depend on the signal
// excitation, for a background excitation en: the masked threshold Ethrn = K En + Ethrq and
// the compressed terms (f(x) = (G x + A)^alpha).
struct sp_loud_terms {
  double ethrn, a_alpha, qa_alpha, f_en, f_en_ethrn, sqrt_en, sqrt_en_ethrn;
};
sp_loud_terms sp_loud_terms_at(const sp_loud_point& point, double en);

// The three powers of the specific loudness that depend on the signal excitation es, with
// etot = es + en: f(etot), (Ethrn / es)^0.3 and (2 es / (es + Ethrn))^1.5.
constexpr double threshold_ratio_exponent = 0.3;
constexpr double below_threshold_exponent = 1.5;
struct sp_loud_powers {
  double f_etot, ratio_term, below_term;
};

// The specific loudness (sones per Cam) of an audible point from its terms, es, etot = es + en
// and the powers: at or above the masked threshold, the loudness in quiet less what the
// threshold takes; below it, a fraction of the loudness at threshold. f_etot is used only up
// to etot = 1e10, below_term only below the masked threshold.
inline double sp_loud_value(const sp_loud_terms& t, double es, double etot, const sp_loud_powers& powers)
{
  constexpr double c_scale = 0.0631;
  // c_scale / sqrt(1040000): the square-root law continues the power law at 1e10.
  constexpr double c_high = c_scale / 1019.803902718557;
  if (es >= t.ethrn) {
    if (etot <= high_level_excitation)
      return c_scale * ((powers.f_etot - t.a_alpha) - (t.f_en_ethrn - t.qa_alpha) * powers.ratio_term);
    return c_high * (std::sqrt(etot) - (t.sqrt_en_ethrn - t.qa_alpha + t.a_alpha) * powers.ratio_term);
  }
  const double p = t.qa_alpha - t.a_alpha;
  if (etot <= high_level_excitation)
    return c_scale * (powers.f_etot - t.f_en) * p / (t.f_en_ethrn - t.f_en) * powers.below_term;
  return c_scale * (std::sqrt(etot) - t.sqrt_en) * p / (t.sqrt_en_ethrn - t.sqrt_en) * powers.below_term;
}

// Fills sp_loud[1..156] (sones per Cam) from the signal and background excitations
// es[1..150], en[1..150] (linear intensity, each at least 1e-10): the partial loudness of the
// signal heard in the background. An excitation at its floor everywhere gives all zeros;
// a negative value is kept as it is.
void compute_sp_loud(std::span<const double> es, std::span<const double> en, std::span<double> sp_loud);
