"""The loudness of a recording with the Python module: maxima, N5 and a plot.

    PYTHONPATH=build/python python3 examples/loudness_of_a_file.py [recording [plot.png]]

Without arguments it reads the bundled example (a 1 kHz tone at 70 dB SPL, calibrated by the
CdB(100,100) tag in its name) and writes docs/loudness_of_a_file.png.
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")  # write the picture without a display

import kadmire

here = os.path.dirname(os.path.abspath(__file__))
wav = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "tone_1k_70dB_CdB(100,100).wav")
png = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "docs", "loudness_of_a_file.png")

result = kadmire.analyse_file(wav)  # the CdB(xx,yy) tag of the name gives the calibration
print(f"{os.path.basename(wav)}: {len(result)} frames of 1 ms, "
      f"calibration {result.settings['calibration_db']} dB SPL, filters {result.settings['filters']}")
for name, m in result.maxima._asdict().items():
    unit = name.rsplit("_", 1)[1]
    print(f"maximum {name.replace('_', ' '):17s} {m.value:7.2f} {unit} at {m.time_ms} ms")
print(f"N5  (short-term) {result.n5:7.2f} sone  {result.n5_phon:6.2f} phon")
print(f"N10 (short-term) {result.n10:7.2f} sone  {result.n10_phon:6.2f} phon")

loudness_axes, level_axes = result.plot(title=os.path.basename(wav))
loudness_axes.figure.savefig(png, dpi=100)
print(f"plot written to {png}")
