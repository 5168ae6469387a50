"""Result objects of kadmire: frames as numpy arrays, maxima, levels, N5/N10, pandas, plots."""

from __future__ import annotations

import math
import os
from dataclasses import dataclass
from typing import NamedTuple, Optional, Sequence, Tuple

import numpy as np

from . import _kadmire

#: The six loudness series of every frame, in the order of the command line's report (the
#: library's names: instantaneous_sone, instantaneous_phon, short_term_sone, short_term_phon,
#: long_term_sone, long_term_phon).
SERIES = tuple(_kadmire.series_names)

#: The same six series of each ear: left_instantaneous_sone ... right_long_term_phon.
EAR_SERIES = tuple(f"{ear}_{name}" for ear in ("left", "right") for name in SERIES)
ALL_SERIES = SERIES + EAR_SERIES

#: The floor of the phon scale: a loudness too small for the scale (silence) is given this level
#: (the library's phon_scale_floor).
FLOOR_PHON = _kadmire.phon_scale_floor


def _labels() -> dict:
    """Legend labels of the three series, with the smoothers' time constants in ms as the
    model's coefficients give them (-1 / ln(1 - a) for a coefficient a per 1-ms frame)."""
    from . import _kadmire

    t = _kadmire.smoothing_time_constants_ms()
    return {
        "instantaneous": "instantaneous",
        "short_term": f"short-term (attack {t['short_term_attack']:.3g} ms, release {t['short_term_release']:.3g} ms)",
        "long_term": f"long-term (attack {t['long_term_attack']:.3g} ms, release {t['long_term_release']:.3g} ms)",
    }


def exceeded_percentile(values, percent: int) -> float:
    """The smallest value that at most `percent` % of the values exceed (N5 for 5, N10 for 10).

    Nearest rank without interpolation, as kadmire-table computes it: the values sorted from
    the largest down, the one at 0-based rank floor(percent * n / 100) (the last one when the
    rank reaches n). It is always one of the values; NaN for no values.
    """
    from . import _kadmire

    v = np.ascontiguousarray(np.asarray(values, dtype=np.float64).ravel())
    if v.size == 0:
        return math.nan
    # The library's rule, the one kadmire-table and kadmire-batch use.
    return float(_kadmire.exceeded_percentile(v, int(percent)))


class Maximum(NamedTuple):
    """A largest value and the first frame it is reached in (-100 and -1 for no frame)."""

    value: float
    time_ms: int


class Maxima(NamedTuple):
    """The maxima of the short-term and long-term loudness over every frame of a run."""

    short_term_sone: Maximum
    short_term_phon: Maximum
    long_term_sone: Maximum
    long_term_phon: Maximum


@dataclass(frozen=True)
class ChannelLevels:
    """Levels of one input channel in dB re a full-scale sinusoid (peak: re full scale).

    active_db is the ITU-T P.56 active level (method B), activity_percent the share of the
    signal counted active. A level a channel does not have (the levels of a silent channel) is
    NaN, as it is an empty field in kadmire-batch's summary and null in its JSON lines (the
    command line's report prints -99999.0, kadmire.NO_SIGNAL_DB).
    """

    peak_db: float
    rms_db: float
    active_db: float
    activity_percent: float

    @classmethod
    def of(cls, levels: dict) -> "ChannelLevels":
        """The levels the library gives, NaN where a channel has none (its no_signal_db)."""
        values = dict(levels)
        for key in ("peak_db", "rms_db", "active_db"):
            if values[key] == _kadmire.no_signal_db:
                values[key] = math.nan
        return cls(**values)


@dataclass(frozen=True)
class FirClipping:
    """Prefiltered samples beyond the 16-bit range, clipped to +-32767 (extremes 0 for none)."""

    overflows: int
    underflows: int
    largest: float
    smallest: float

    @property
    def clipped(self) -> int:
        return self.overflows + self.underflows


@dataclass(frozen=True)
class InputFile:
    """What analyse_file read, and how it was brought to 16-bit stereo at 32000 Hz.

    format: the container and the sample encoding, e.g. "FLAC, Signed 24 bit PCM".
    input_rate_hz, input_channels, input_frames: the file's sample rate, its channels and its
    sample frames at that rate (as its header states them).
    channels: the channels of the file (counted from 1) that the left and the right ear hear.
    mono: both ears hear the same channel (a mono file, or one channel chosen twice).
    resampled: the file's rate is not 32000 Hz and it was resampled.
    clipped_samples: (left, right) samples clipped by the conversion to 16 bits (samples of
        floating-point files beyond full scale; rounding a wider integer format to 16 bits can
        clip its largest values too, and a resampled signal can overshoot full scale).
    program_format: the file is in the program's own format (16-bit PCM stereo WAV at 32000 Hz)
        and was read as the command line reads it: the result equals the program's report.
    """

    format: str
    input_rate_hz: int
    input_channels: int
    input_frames: int
    channels: Tuple[int, int]
    mono: bool
    resampled: bool
    clipped_samples: Tuple[int, int]
    program_format: bool


class Frames:
    """Consecutive 1-ms frames of the loudness, one numpy array per series.

    time_ms (int64) is the time of each frame; instantaneous_sone ... long_term_phon (float64)
    are the six binaural values of the command line's report. left_instantaneous_sone ...
    left_long_term_phon and right_... are the same six values of each ear after the inhibition
    by the other ear: the binaural sones are the sums of the two ears' sones; each ear's phons
    are those of its own sones (a silent ear is at the floor of the phon scale, -25 phons).

    With specific=True, specific and specific_inhibited are (2, frames, 150) arrays, left ear
    first: each ear's specific loudness in sones per Cam on the grid 1.75 to 39.0 Cam (see
    kadmire.pattern_cams() and kadmire.pattern_frequencies_hz()), before and after the
    inhibition by the other ear. Summed over the grid times the 0.25-Cam step, an ear's
    inhibited specific loudness gives its instantaneous loudness. specific_left and
    specific_right are specific[0] and specific[1]. Without specific=True all of these are None.
    """

    def __init__(self, columns: dict):
        self.time_ms = np.asarray(columns["time_ms"], dtype=np.int64)
        for name in ALL_SERIES:
            setattr(self, name, np.asarray(columns[name], dtype=np.float64))
        self.specific = columns.get("specific")
        self.specific_inhibited = columns.get("specific_inhibited")

    @property
    def specific_left(self) -> Optional[np.ndarray]:
        """The left ear's specific loudness before inhibition, (frames, 150), or None."""
        return None if self.specific is None else self.specific[0]

    @property
    def specific_right(self) -> Optional[np.ndarray]:
        """The right ear's specific loudness before inhibition, (frames, 150), or None."""
        return None if self.specific is None else self.specific[1]

    def __len__(self) -> int:
        return int(self.time_ms.size)

    @property
    def time_s(self) -> np.ndarray:
        """Time of each frame in seconds."""
        return self.time_ms / 1000.0

    def _columns(self) -> dict:
        columns = {"time_ms": self.time_ms, "specific": self.specific, "specific_inhibited": self.specific_inhibited}
        columns.update({name: getattr(self, name) for name in ALL_SERIES})
        return columns

    @classmethod
    def concatenate(cls, parts: Sequence["Frames"]) -> "Frames":
        """The frames of several consecutive pieces (as Stream.add and Stream.finish return them)."""
        parts = list(parts)
        columns = {"time_ms": np.concatenate([p.time_ms for p in parts]) if parts else np.zeros(0, np.int64)}
        for name in ALL_SERIES:
            columns[name] = np.concatenate([getattr(p, name) for p in parts]) if parts else np.zeros(0)
        for name in ("specific", "specific_inhibited"):
            pieces = [getattr(p, name) for p in parts]
            if parts and all(x is not None for x in pieces):
                columns[name] = np.concatenate(pieces, axis=1)
            else:
                columns[name] = None
        return Frames(columns)

    def __repr__(self) -> str:
        if len(self) == 0:
            return "<kadmire.Frames: no frames>"
        return f"<kadmire.Frames: {len(self)} frames, {self.time_ms[0]} ms to {self.time_ms[-1]} ms>"


class Result(Frames):
    """The loudness of a whole signal: the frames (see Frames) and everything about the run.

    levels: (left, right) ChannelLevels of the input samples, before the prefilter.
    maxima: Maxima of the short-term and long-term loudness, with the first frame of each.
    n5, n10 (sones), n5_phon, n10_phon: see exceeded_percentile; NaN for a run without frames.
    clipped_samples: (left, right) counts of input samples clipped to the 16-bit range (float
        samples beyond [-1, 1]; for analyse_file, the samples clipped in converting the file).
    fir_clipping: (left, right) FirClipping of the prefilters.
    settings: the settings used (a dict); version: the library's version.
    cams, centre_frequencies_hz: the grid of the specific loudness (with specific=True).
    title: the file name for analyse_file, else "".
    input: for analyse_file, the InputFile read (format, rate, channels, conversion); else None.
    damage: for analyse_file(..., accept_damaged=True) of a damaged recording, why it is damaged
        and how much of it could be read (the frames are of that much); else None.

    The broadcast loudness (ITU-R BS.1770, EBU R 128) of the input as given, at its own rate and
    with all its channels, in dB re full scale (the calibration plays no part), measured by
    libebur128; each is None with lufs=False, NaN where the signal has none (silence):
    integrated_lufs: the gated integrated loudness in LUFS. loudness_range_lu: the loudness
        range in LU (EBU Tech 3342). max_momentary_lufs, max_short_term_lufs: the largest
        400-ms and 3-s loudness, taken every 100 ms.
    true_peak_dbtp, sample_peak_dbfs: the largest true peak (dBTP) and sample peak (dBFS) of
        the channels; channel_true_peak_dbtp, channel_sample_peak_dbfs: those of each channel
        of the input, in its order (a tuple).
    momentary_lufs, short_term_lufs: with lufs_series=True, the momentary and short-term
        loudness at each frame (float64 arrays on time_ms: the 400 ms and 3 s of input that end
        with the frame's millisecond); None otherwise.
    """

    def __init__(self, columns: dict, end: dict, settings: dict, version: str,
                 clipped_samples: Tuple[int, int], title: str = "", input_file: Optional[InputFile] = None,
                 broadcast: Optional[dict] = None, damage: Optional[str] = None):
        super().__init__(columns)
        self._set_broadcast(broadcast)
        m = end["maxima"]
        self.maxima = Maxima(*(Maximum(float(m[k]["value"]), int(m[k]["time_ms"])) for k in Maxima._fields))
        self.levels = tuple(ChannelLevels.of(lv) for lv in end["levels"])
        self.fir_clipping = tuple(FirClipping(**c) for c in end["fir_clipping"])
        self.frame_count = int(end["frame_count"])
        self.clipped_samples = tuple(int(c) for c in clipped_samples)
        #: (left, right) samples clipped by the conversion to 16 bits (as clipped_samples) and
        #: by each ear's prefilter: the names of kadmire-batch's summary columns
        #: clipped_conversion_left ... clipped_prefilter_right.
        self.clipped_conversion = self.clipped_samples
        self.clipped_prefilter = tuple(int(c.overflows + c.underflows) for c in self.fir_clipping)
        self.settings = dict(settings)
        self.version = version
        self.title = title
        self.input = input_file
        self.damage = damage
        if self.specific is not None:
            from . import _kadmire

            self.cams = _kadmire.pattern_cams()
            self.centre_frequencies_hz = _kadmire.pattern_frequencies_hz()
        else:
            self.cams = None
            self.centre_frequencies_hz = None

    def _set_broadcast(self, b: Optional[dict]) -> None:
        def largest(values):
            finite = [v for v in values if not math.isnan(v)]
            return max(finite) if finite else math.nan

        names = ("integrated_lufs", "loudness_range_lu", "max_momentary_lufs", "max_short_term_lufs")
        for name in names:
            setattr(self, name, None if b is None else float(b[name]))
        self.channel_true_peak_dbtp = None if b is None else tuple(float(v) for v in b["true_peak_dbtp"])
        self.channel_sample_peak_dbfs = None if b is None else tuple(float(v) for v in b["sample_peak_dbfs"])
        self.true_peak_dbtp = None if b is None else largest(self.channel_true_peak_dbtp)
        self.sample_peak_dbfs = None if b is None else largest(self.channel_sample_peak_dbfs)
        # The series by millisecond, put on the frames' time axis (a frame past the input's last
        # millisecond has none).
        for name in ("momentary_lufs", "short_term_lufs"):
            series = None if b is None else b.get(name)
            if series is not None:
                series = np.asarray(series, dtype=np.float64)
                on_frames = np.full(len(self.time_ms), np.nan)
                inside = self.time_ms < series.size
                on_frames[inside] = series[self.time_ms[inside]]
                series = on_frames
            setattr(self, name, series)

    # N5 and N10 of the short-term loudness, as kadmire-table defines them.
    @property
    def n5(self) -> float:
        return exceeded_percentile(self.short_term_sone, 5)

    @property
    def n10(self) -> float:
        return exceeded_percentile(self.short_term_sone, 10)

    @property
    def n5_phon(self) -> float:
        return exceeded_percentile(self.short_term_phon, 5)

    @property
    def n10_phon(self) -> float:
        return exceeded_percentile(self.short_term_phon, 10)

    def __repr__(self) -> str:
        name = f" of {self.title}" if self.title else ""
        m = self.maxima
        return (f"<kadmire.Result{name}: {len(self)} frames, short-term maximum "
                f"{m.short_term_sone.value:.2f} sone ({m.short_term_phon.value:.1f} phon), N5 {self.n5:.2f} sone>")

    def describe_settings(self) -> str:
        """The calibration and the prefilters in one line, as the plots' titles give them."""
        cal = self.settings.get("calibration_db", (None, None))
        filters = self.settings.get("filters", (None, None))
        names = ["none" if f is None else str(f) for f in filters]
        calibration = (f"{cal[0]:g} dB" if cal[0] == cal[1] else f"{cal[0]:g} / {cal[1]:g} dB")
        prefilter = names[0] if names[0] == names[1] else f"{names[0]} / {names[1]}"
        return f"calibration {calibration} SPL, prefilter {prefilter}"

    def to_pandas(self, specific: bool = False):
        """The frames as a pandas DataFrame.

        specific=False (the default): one row per frame, indexed by time in seconds ("time_s").
        Columns: time_ms, the six binaural series named with their units as in kadmire-table's
        CSV (instantaneous_sone, ..., long_term_phon), then the same six of each ear
        (left_instantaneous_sone, ..., right_long_term_phon).

        specific=True: the specific loudness as a long table (needs a result of
        specific=True), one row per frame, ear and grid point, ordered by time, ear (left
        first) and Cam: columns time_s, time_ms, ear ("left", "right"), cam, hz (the point's
        centre frequency), specific and specific_inhibited (sones per Cam, before and after
        the inhibition by the other ear). A minute of signal gives 18 million rows.

        The settings, version, levels and maxima are in DataFrame.attrs, with the InputFile
        (as a dict) of a file. Needs pandas (imported only here).
        """
        try:
            import pandas as pd
        except ImportError as e:  # pragma: no cover - depends on the installation
            raise ImportError("Result.to_pandas() needs pandas (Debian: python3-pandas)") from e
        if specific:
            if self.specific is None:
                raise ValueError("to_pandas(specific=True) needs a result analysed with specific=True")
            frames, points = len(self), self.specific.shape[2]
            ears = 2
            frame = pd.DataFrame({
                "time_s": np.repeat(self.time_s, ears * points),
                "time_ms": np.repeat(self.time_ms, ears * points),
                "ear": pd.Categorical(np.tile(np.repeat(np.array(["left", "right"]), points), frames),
                                      categories=["left", "right"]),
                "cam": np.tile(self.cams, ears * frames),
                "hz": np.tile(self.centre_frequencies_hz, ears * frames),
                # (2, frames, points) -> (frames, 2, points): rows by time, then ear, then Cam.
                "specific": self.specific.transpose(1, 0, 2).reshape(-1),
                "specific_inhibited": self.specific_inhibited.transpose(1, 0, 2).reshape(-1),
            })
        else:
            data = {"time_ms": self.time_ms}
            data.update({name: getattr(self, name) for name in ALL_SERIES})
            frame = pd.DataFrame(data, index=pd.Index(self.time_s, name="time_s"))
        frame.attrs.update({
            "title": self.title,
            "version": self.version,
            "settings": dict(self.settings),
            "levels": {side: vars(lv).copy() for side, lv in zip(("left", "right"), self.levels)},
            "maxima": {k: tuple(v) for k, v in self.maxima._asdict().items()},
            "n5_sone": self.n5,
            "n10_sone": self.n10,
        })
        if self.input is not None:
            frame.attrs["input"] = vars(self.input).copy()
        if self.damage is not None:
            frame.attrs["damage"] = self.damage
        return frame

    def plot(self, axes=None, *, ears: bool = False, title: Optional[str] = None):
        """Loudness (sones) and loudness level (phons) against time, on two axes.

        The instantaneous, short-term and long-term binaural loudness, the legend giving the
        smoothers' attack and release time constants; the title names the file (or `title`),
        the calibration and the prefilters. Frames at the floor of the phon scale (-25 phons:
        no audible sound) are not drawn as values: the phon curves leave them out and both axes
        shade them grey as "inaudible".

        ears: also draw the short-term loudness of each ear (dashed: left blue, right red).
        axes: two matplotlib Axes to draw into, or None for a new figure. Returns the two Axes
        (loudness, loudness level), like pandas' plots (a returned Figure would be shown twice
        in a notebook); axes[0].figure is the figure. Needs matplotlib (imported only here).
        """
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:  # pragma: no cover - depends on the installation
            raise ImportError("Result.plot() needs matplotlib (Debian: python3-matplotlib)") from e
        if axes is None:
            _, axes = plt.subplots(2, 1, sharex=True, figsize=(8, 6), constrained_layout=True)
        else:
            axes = list(axes)
            if len(axes) != 2:
                raise ValueError("plot(axes=...) takes two Axes: loudness and loudness level")
        t = self.time_s
        labels = _labels()
        styles = {"instantaneous": dict(color="0.6", linewidth=0.8),
                  "short_term": dict(color="C0" if not ears else "k", linewidth=1.4),
                  "long_term": dict(color="C3" if not ears else "C2", linewidth=1.4)}
        inaudible = self.instantaneous_phon <= FLOOR_PHON
        for ax, unit, quantity in ((axes[0], "sone", "loudness"), (axes[1], "phon", "loudness level")):
            if inaudible.any():
                ax.fill_between(t, 0, 1, where=inaudible, transform=ax.get_xaxis_transform(), color="0.88",
                                step="mid", linewidth=0, label="inaudible (below the phon scale)")
            for series, style in styles.items():
                values = getattr(self, f"{series}_{unit}")
                if unit == "phon":
                    values = np.where(values <= FLOOR_PHON, np.nan, values)
                ax.plot(t, values, label=labels[series] + ("" if not ears else ", both ears"), **style)
            if ears:
                for side, color in (("left", "C0"), ("right", "C3")):
                    values = getattr(self, f"{side}_short_term_{unit}")
                    if unit == "phon":
                        values = np.where(values <= FLOOR_PHON, np.nan, values)
                    ax.plot(t, values, color=color, linewidth=1.1, linestyle="--", label=f"short-term, {side} ear")
            ax.set_ylabel(f"{quantity} ({unit})")
            ax.grid(True, alpha=0.3)
        axes[0].legend(loc="best", fontsize="small")
        axes[1].set_xlabel("time (s)")
        heading = self.title if title is None else title
        axes[0].set_title(f"{heading}\n{self.describe_settings()}" if heading else self.describe_settings(),
                          fontsize="medium")
        return axes[0], axes[1]

    def _page(self, *, inhibited: bool = True, title: Optional[str] = None, embed_audio: bool = False) -> dict:
        """The data of the result's page, as the compiled half builds the page from it."""
        cal = self.settings["calibration_db"]
        filters = self.settings.get("filters", (None, None))
        source = self.settings.get("calibration_source", "option")
        settings = [
            ("file", self.title or "samples given to analyse()"),
            ("calibration", f"left {cal[0]:g} dB, right {cal[1]:g} dB SPL for a full-scale 1 kHz sinusoid ({source})"),
            ("prefilter, left", "none" if filters[0] is None else str(filters[0])),
            ("prefilter, right", "none" if filters[1] is None else str(filters[1])),
            ("version", f"kadmire {self.version}, Python module"),
        ]
        if self.input is not None:
            settings.insert(1, ("format", f"{self.input.format}, {self.input.input_rate_hz} Hz, "
                                          f"{self.input.input_channels} channels"))
        def level(db, absent):
            return absent if math.isnan(db) else f"{db:.1f}"

        levels = [(side, level(lv.peak_db, "silent"), level(lv.rms_db, "silent"), level(lv.active_db, "no activity"))
                  for side, lv in zip(("left", "right"), self.levels)]
        series = []
        for who, prefix in (("both ears", ""), ("left ear", "left_"), ("right ear", "right_")):
            for kind, name in (("instantaneous", "instantaneous"), ("short-term", "short_term"),
                               ("long-term", "long_term")):
                for unit in ("sone", "phon"):
                    series.append({"kind": kind, "who": who, "unit": unit,
                                   "values": getattr(self, f"{prefix}{name}_{unit}")})
        heading = title if title is not None else (self.title or "samples given to kadmire.analyse()")
        page = {"title": heading, "settings": settings, "levels": levels,
                # The page's warnings, by the rule of kadmire-batch's pages and index.
                "clipped_conversion": tuple(self.clipped_conversion), "clipped_prefilter": tuple(self.clipped_prefilter),
                "calibration_db": tuple(float(c) for c in cal), "default_calibration": source == "default",
                "damage": self.damage,
                "recording": os.fsencode(self.title) if self.input is not None and self.title else None,
                "embed_audio": bool(embed_audio),
                "first_ms": int(self.time_ms[0]) if len(self) else 0, "series": series,
                "cams": None, "hz": None, "stage": "", "patterns": []}
        if self.specific is not None:
            pattern = self.specific_inhibited if inhibited else self.specific
            page.update({"cams": np.asarray(self.cams), "hz": np.asarray(self.centre_frequencies_hz),
                         "stage": "after the inhibition by the other ear" if inhibited else
                                  "before the inhibition by the other ear",
                         "patterns": [{"who": "left ear", "values": pattern[0]},
                                      {"who": "right ear", "values": pattern[1]}]})
        page["name"] = self.title or "samples given to kadmire.analyse()"
        return page

    def to_html(self, path, *, inhibited: bool = True, title: Optional[str] = None, embed_audio: bool = False) -> str:
        """Writes the interactive page of the result to `path` (one HTML file) and returns the path.

        The page is the one kadmire-table --html and kadmire-batch --html write: it opens
        offline in any browser, with nothing fetched from outside the file. It shows the
        settings (file, calibration and its source, prefilters, version), the levels, the
        maxima with their times, N5 and N10; the loudness against time in sones or phons,
        binaural and each ear, with zoom, pan and a read-out of every series at the cursor; and,
        for a result of specific=True, the specific loudness of each ear as a heat map under
        it on the same time axis (after the inhibition by the other ear, or before it with
        inhibited=False). Values are kept with the decimals of kadmire-table's CSV (every series
        of a unit with the most of them); a result longer than 10 minutes is kept, as by the
        other programs, as the smallest and the largest value of each series in each stretch of
        a few milliseconds (at most 600000 values a series; the page says so), the arrays of
        the result holding every frame.

        title: the page's heading and the browser tab's name (default: the file's name, or
        "samples given to kadmire.analyse()" for a result of an array). Samples clipped by the
        conversion to 16 bits or by a prefilter, and the default calibration, are said in a
        banner at the top of the page.

        The page of a result of analyse_file plays the recording with a cursor over the plot and
        the heat map (clicking the plot plays from there): linked by its path relative to the
        page, or, with embed_audio=True and a file of at most 16 MiB, held inside the page.
        """
        page = self._page(inhibited=inhibited, title=title, embed_audio=embed_audio)
        name = os.fspath(path)
        # The page over the recording it shows is refused before anything is written.
        if self.input is not None and self.title and _kadmire.same_file(name, self.title):
            raise ValueError(f"{name!r} is the recording {self.title!r} itself: choose another file for the page")
        _kadmire.write_page(name, page)
        return name

    def compare(self, other: "Result", *, inhibited: bool = True) -> "Comparison":
        """This result (A) beside another (B) of the same material: before and after processing,
        two hearing-aid settings, two mixes. Comparison.to_html(path) writes their page.

        inhibited: with results of specific=True, compare the specific loudness after the
        inhibition by the other ear (the default), or before it with inhibited=False.
        """
        if not isinstance(other, Result):
            raise TypeError(f"compare() takes another Result, not {type(other).__name__}")
        return Comparison(self, other, inhibited=inhibited)

    def plot_specific(self, ear: str = "left", *, inhibited: bool = True, ax=None, title: Optional[str] = None,
                      vmax: Optional[float] = None, cmap: str = "magma"):
        """The specific loudness of one ear over time and Cam, as a heat map.

        Needs a result analysed with specific=True.
        ear: "left" or "right" (or 0, 1).
        inhibited: True (the default) draws the specific loudness after the inhibition by the
            other ear, the part of the pattern that makes up the ear's loudness; False the
            pattern before it.
        ax: a matplotlib Axes to draw into, or None for a new figure.
        title: the heading (default: the file's name, the ear, the calibration and the prefilters).
        vmax: the top of the colour scale in sones per Cam (default: the largest value drawn).
        cmap: a matplotlib colour map name.

        x: time in seconds; left y axis: the position on the grid in Cam (1.75 to 39.0, 0.25 Cam
        apart); right y axis: the centre frequency in Hz of the same points; the colour bar is
        in sones per Cam. Returns the Axes. Needs matplotlib (imported only here).
        """
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:  # pragma: no cover - depends on the installation
            raise ImportError("Result.plot_specific() needs matplotlib (Debian: python3-matplotlib)") from e
        if self.specific is None:
            raise ValueError("plot_specific() needs a result analysed with specific=True")
        sides = {"left": 0, "right": 1, 0: 0, 1: 1}
        if ear not in sides:
            raise ValueError(f"ear must be \"left\" or \"right\", not {ear!r}")
        index = sides[ear]
        name = ("left", "right")[index]
        pattern = (self.specific_inhibited if inhibited else self.specific)[index]
        if ax is None:
            _, ax = plt.subplots(figsize=(8, 4.5), constrained_layout=True)
        cams = np.asarray(self.cams)
        t = self.time_s
        # Cell edges: half a frame and half a grid step around each value.
        if len(t) > 0:
            t_edges = np.concatenate(([t[0] - 0.0005], t + 0.0005))
        else:
            t_edges = np.array([0.0, 0.001])
            pattern = np.zeros((1, cams.size))
        c_edges = np.concatenate(([cams[0] - 0.125], cams + 0.125))
        top = vmax if vmax is not None else (float(pattern.max()) if pattern.size and pattern.max() > 0 else 1.0)
        mesh = ax.pcolormesh(t_edges, c_edges, pattern.T, cmap=cmap, vmin=0.0, vmax=top, shading="flat",
                             rasterized=True)
        bar = ax.figure.colorbar(mesh, ax=ax, pad=0.1)
        bar.set_label("specific loudness (sones per Cam)")
        ax.set_xlabel("time (s)")
        ax.set_ylabel("Cam")
        # The Hz axis: the grid's own centre frequencies at the Cam ticks.
        hz = np.asarray(self.centre_frequencies_hz)
        right = ax.secondary_yaxis("right", functions=(lambda c: np.interp(c, cams, hz),
                                                       lambda f: np.interp(f, hz, cams)))
        ticks_hz = [f for f in (50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000) if hz[0] <= f <= hz[-1]]
        right.set_yticks(ticks_hz)
        right.set_yticklabels([f"{f / 1000:g}k" if f >= 1000 else f"{f:g}" for f in ticks_hz])
        right.set_ylabel("centre frequency (Hz)")
        stage = "after inhibition" if inhibited else "before inhibition"
        heading = self.title if title is None else title
        line = f"specific loudness, {name} ear, {stage}"
        ax.set_title("\n".join(x for x in (heading, line, self.describe_settings()) if x), fontsize="medium")
        return ax


class Comparison:
    """Two results side by side (Result.compare): A, the result compare() was called on, and B."""

    def __init__(self, a: Result, b: Result, *, inhibited: bool = True):
        self.a, self.b, self.inhibited = a, b, inhibited

    def __repr__(self) -> str:
        return f"<kadmire.Comparison of A {self.a.title or 'samples'!r} with B {self.b.title or 'samples'!r}>"

    def to_html(self, path, title: Optional[str] = None) -> str:
        """Writes the page of the two results (one HTML file) and returns the path.

        The page is the one kadmire-table --html OUT --compare A B and kadmire-batch --compare
        write: over the milliseconds both results have, each series of A, of B and A minus B
        (sones and phons, both ears) on one time axis with a read-out at the cursor; and where
        both results carry their specific loudness (specific=True), each ear's specific loudness
        of A minus B as a heat map on a colour scale centred on zero (red where A is louder,
        blue where B is), beside those of A and of B. Where one of them does not carry it, the
        page says so. title: the page's heading (default "A: ... compared with B: ...").
        Results that share no millisecond are refused (ValueError).
        """
        name = os.fspath(path)
        for result in (self.a, self.b):
            if result.input is not None and result.title and _kadmire.same_file(name, result.title):
                raise ValueError(f"{name!r} is the recording {result.title!r} itself: choose another file for the page")
        pages = [r._page(inhibited=self.inhibited) for r in (self.a, self.b)]
        _kadmire.write_comparison_page(name, pages[0], pages[1], "" if title is None else str(title))
        return name
