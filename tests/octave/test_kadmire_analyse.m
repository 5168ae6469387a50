function test_kadmire_analyse(example)
  % The MEX function kadmire_analyse in Octave, on the bundled example (a 1-kHz tone at 70 dB
  % SPL in both channels, calibration 100 dB, diffuse field): the README's short-term maximum of
  % 8.54 sones, 71.2 phons; each ear half the binaural loudness of identical channels; the same
  % frames from int16, double and single samples and from a mono vector; N5 by nearest rank
  % computed here; the specific loudness summed over the grid giving each ear's loudness; the
  % library's refusals as errors with their identifiers.
  f = fopen(example, 'r');
  header = fread(f, 44, 'uint8=>uint8');
  assert(char(header(37:40)') == 'data');
  s = fread(f, [2, Inf], 'int16=>int16')';
  fclose(f);

  r = kadmire_analyse(s, 32000);
  n = size(s, 1) / 32;
  assert(numel(r.time_ms) == n && isequal(r.time_ms, (0:n - 1)'));
  assert(r.frame_count == n);
  assert(abs(r.maxima.short_term_sone.value - 8.54) < 0.005, 'maximum %g sones', r.maxima.short_term_sone.value);
  assert(abs(r.maxima.short_term_phon.value - 71.2) < 0.05, 'maximum %g phons', r.maxima.short_term_phon.value);
  [m, k] = max(r.short_term_sone);
  assert(m == r.maxima.short_term_sone.value && r.time_ms(k) == r.maxima.short_term_sone.ms);
  assert(isequal(r.left.short_term_sone, r.right.short_term_sone));
  assert(max(abs(r.left.short_term_sone - r.short_term_sone / 2)) < 1e-12 * max(r.short_term_sone));
  % N5 and N10: sorted from the largest down, the value at 0-based rank floor(p * n / 100).
  v = sort(r.short_term_sone, 'descend');
  assert(r.n5 == v(floor(5 * n / 100) + 1) && r.n10 == v(floor(10 * n / 100) + 1));
  assert(abs(r.levels(1).peak_db + 30) < 0.05 && abs(r.levels(2).peak_db + 30) < 0.05);

  % Other sample types and a mono vector give the same frames.
  d = kadmire_analyse(double(s) / 32768, 32000);
  g = kadmire_analyse(single(double(s) / 32768), 32000);
  mono = kadmire_analyse(double(s(:, 1)) / 32768, 32000);
  assert(isequal(d.short_term_sone, r.short_term_sone) && isequal(g.long_term_phon, r.long_term_phon));
  assert(isequal(mono.instantaneous_sone, r.instantaneous_sone));
  assert(isequal(d.clipped_samples, [0 0]));
  loud = kadmire_analyse([1.5 * ones(100, 1), zeros(100, 1)], 32000);
  assert(isequal(loud.clipped_samples, [100 0]));

  % Options: another filter and calibration for each ear, the end time, the specific loudness.
  o = kadmire_analyse(s, 32000, 'calibration', [90 80], 'filters', {'ff.32k', 'none'}, 'end_ms', 500, 'specific', true);
  assert(numel(o.time_ms) == 500);
  assert(o.maxima.short_term_sone.value < r.maxima.short_term_sone.value);
  assert(max(o.left.short_term_sone) > max(o.right.short_term_sone));
  assert(isequal(size(o.specific), [500, 150, 2]) && isequal(size(o.specific_inhibited), [500, 150, 2]));
  % An ear's inhibited specific loudness summed over the grid times its 0.25-Cam step is the
  % ear's instantaneous loudness (up to the 1e-13-sone floor of the points below the grid).
  for ear = 1:2
    if ear == 1
      e = o.left;
    else
      e = o.right;
    end
    total = 0.25 * sum(o.specific_inhibited(:, :, ear), 2);
    assert(max(abs(total - e.instantaneous_sone)) < 1e-9 * max(1, max(e.instantaneous_sone)));
  end

  % Refusals: the library's kind as the identifier, its message as the text.
  expect_error(@() kadmire_analyse(s, 32000, 'calibration', [100 250]), 'kadmire:badSettings', '250');
  expect_error(@() kadmire_analyse(s, 32000, 'filters', 'xx.32k'), 'kadmire:notFound', 'xx.32k');
  expect_error(@() kadmire_analyse(s, 48000), 'kadmire:badSampleRate', '32000');
  expect_error(@() kadmire_analyse(s, 32000, 'loudness', 1), 'kadmire:usage', 'unknown option');
  expect_error(@() kadmire_analyse(ones(10, 3), 32000), 'kadmire:badInput', 'two columns');
  printf('kadmire_analyse: %d frames, maximum %.2f sones, %.1f phons, N5 %.2f sones\n', n, ...
         r.maxima.short_term_sone.value, r.maxima.short_term_phon.value, r.n5);
end

function expect_error(call, id, text)
  try
    call();
  catch err
    assert(strcmp(err.identifier, id), 'identifier %s, not %s', err.identifier, id);
    assert(!isempty(strfind(err.message, text)), 'message "%s" does not say %s', err.message, text);
    return;
  end
  error('no error %s', id);
end
