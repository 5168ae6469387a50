"""KADMIRE: the time-varying binaural loudness of a two-channel sound, millisecond by millisecond.

The left channel is heard with the left ear and the right channel with the right ear. Each
channel is prefiltered for the listening condition (diffuse field by default), analysed every
millisecond into an excitation pattern and specific loudness on a grid of auditory filters
0.25 Cam apart; the two ears inhibit each other, and the result is smoothed into short-term
and long-term loudness, in sones and phons.

    import kadmire
    r = kadmire.analyse_file("recording_CdB(100,100).wav")   # or kadmire.analyse(samples)
    print(r.maxima.short_term_sone, r.n5)
    r.plot()                                                  # matplotlib
    df = r.to_pandas()                                        # pandas

analyse(samples, ...) takes numpy arrays (int16, or floats in [-1, 1]) at 32000 Hz;
analyse_file(path, ...) reads a recording (WAV of any sample format, FLAC, AIFF, Ogg/Vorbis;
resampled to 32000 Hz when needed); Stream(...) takes a signal in pieces. Each returns
numpy arrays: time_ms, instantaneous_sone, instantaneous_phon, short_term_sone,
short_term_phon, long_term_sone, long_term_phon, and the same of each ear (left_..., right_...);
with specific=True each ear's specific loudness before and after the inhibition by the other
ear. Result.plot(), Result.plot_specific() (matplotlib), Result.to_pandas() (pandas) and
Result.to_html() (the interactive page) show them; Result.compare(other).to_html() writes the
page of two results side by side.
"""

from . import _kadmire
from ._analysis import SAMPLE_RATE_HZ, ClippingWarning, Stream, analyse, analyse_file
from ._files import SUMMARY_COLUMNS, analyse_files, read_summary
from ._result import (ALL_SERIES, EAR_SERIES, FLOOR_PHON, SERIES, ChannelLevels, Comparison, FirClipping, Frames, InputFile, Maxima, Maximum, Result,
                      exceeded_percentile)

__version__ = _kadmire.version()

#: Raised (an OSError) for a damaged recording: one that holds fewer frames than it states, or
#: whose decoder reports damage; its message ends with the seconds that can be read.
#: analyse_file(..., accept_damaged=True) and analyse_files(..., accept_damaged=True) read that much.
DamagedRecordingError = _kadmire.DamagedRecordingError

#: Points of the excitation grid: 1.75 to 39.0 Cam, 0.25 Cam apart.
PATTERN_POINTS = _kadmire.pattern_points
#: The level of a channel without signal, as the report prints it.
NO_SIGNAL_DB = _kadmire.no_signal_db
#: The largest calibration level accepted, in dB SPL.
MAX_CALIBRATION_DB = _kadmire.max_calibration_db


def version() -> str:
    """The version of the library, as the command line prints it."""
    return _kadmire.version()


def pattern_cams():
    """Position in Cam of each grid point of the specific loudness: 1.75 + 0.25 i."""
    return _kadmire.pattern_cams()


def pattern_frequencies_hz():
    """Centre frequency in Hz of each grid point of the specific loudness."""
    return _kadmire.pattern_frequencies_hz()


__all__ = [
    "analyse", "analyse_file", "Stream", "Frames", "Result", "Maximum", "Maxima", "ChannelLevels",
    "Comparison", "FirClipping", "InputFile", "ClippingWarning", "DamagedRecordingError", "exceeded_percentile", "version",
    "pattern_cams",
    "pattern_frequencies_hz", "SAMPLE_RATE_HZ", "PATTERN_POINTS", "NO_SIGNAL_DB", "MAX_CALIBRATION_DB",
    "SERIES", "EAR_SERIES", "ALL_SERIES", "FLOOR_PHON",
    "analyse_files", "read_summary", "SUMMARY_COLUMNS",
]
