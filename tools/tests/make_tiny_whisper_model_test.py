"""The tiny Whisper model generator: what whisper.cpp itself does not check.

Loading and running the models is covered by whisper_smoke_tests. whisper.cpp does not
look at the mel filters' values, at duplicate tokens or at whether a seed reproduces
a file, so those are checked here.
"""

import os
import struct
import sys
import tempfile
import unittest

# Keep the source tree free of __pycache__ folders.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import make_tiny_whisper_model as gen  # noqa: E402

BIN_HZ = gen.SAMPLE_RATE / 2 / (gen.N_FFT_BINS - 1)


class ModelFile:
    """Reads a generated file back the way whisper.cpp's loader walks it."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        (magic,) = self.take("<I")
        if magic != gen.GGML_FILE_MAGIC:
            raise ValueError("bad magic")
        self.hparams = self.take("<11i")
        self.n_mel, self.n_fft = self.take("<ii")
        self.filters = [self.take("<%df" % self.n_fft) for _ in range(self.n_mel)]
        (n_tokens,) = self.take("<i")
        self.tokens = []
        for _ in range(n_tokens):
            (length,) = self.take("<I")
            self.tokens.append(self.raw(length))
        self.tensors = {}
        while self.pos < len(data):
            n_dims, name_len, ttype = self.take("<3i")
            ne = self.take("<%di" % n_dims)
            name = self.raw(name_len).decode("ascii")
            if name in self.tensors:
                raise ValueError("duplicate tensor " + name)
            count = 1
            for d in ne:
                count *= d
            self.raw(count * (2 if ttype == gen.GGML_TYPE_F16 else 4))
            self.tensors[name] = (list(ne), ttype)

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("file ends inside a field")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def raw(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("file ends inside a block")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out


def generate(*args):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.bin")
        if gen.main(list(args) + ["--output", path]) != 0:
            raise RuntimeError("generator failed")
        with open(path, "rb") as f:
            return f.read()


class GeneratorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = {v: generate("--variant", v, "--seed", "7") for v in gen.VARIANTS}

    def test_each_variant_has_its_vocabulary_size_and_mel_count(self):
        expected = {"multilingual": (51865, 80), "english": (51864, 80), "v3": (51866, 128)}
        for variant, (n_vocab, n_mels) in expected.items():
            model = ModelFile(self.files[variant])
            self.assertEqual(model.hparams[0], n_vocab, variant)
            self.assertEqual(model.hparams[9], n_mels, variant)
            self.assertEqual((model.n_mel, model.n_fft), (n_mels, 201), variant)
            self.assertEqual(model.hparams[10], 1, variant)  # F16
            # The decoder's width must equal the encoder's.
            self.assertEqual(model.hparams[2], model.hparams[6], variant)

    def test_same_seed_gives_the_same_bytes(self):
        self.assertEqual(generate("--variant", "v3", "--seed", "7"), self.files["v3"])

    def test_other_seed_changes_only_the_weights(self):
        other = ModelFile(generate("--variant", "multilingual", "--seed", "8"))
        model = ModelFile(self.files["multilingual"])
        self.assertEqual(other.tokens, model.tokens)
        self.assertEqual(other.filters, model.filters)
        self.assertEqual(other.tensors, model.tensors)
        self.assertNotEqual(other.data, model.data)

    def test_tokens_are_distinct_and_cover_every_byte(self):
        tokens = ModelFile(self.files["english"]).tokens
        self.assertEqual(len(tokens), 50257)
        # A duplicate would silently lose an id in whisper.cpp's reverse map.
        self.assertEqual(len(set(tokens)), len(tokens))
        self.assertTrue(all(len(t) > 0 for t in tokens))
        self.assertTrue(set(bytes([b]) for b in range(256)) <= set(tokens))

    def test_every_tensor_once_with_the_expected_type(self):
        model = ModelFile(self.files["multilingual"])
        self.assertEqual(len(model.tensors), 11 + 15 * 1 + 24 * 1)
        for name, (ne, ttype) in model.tensors.items():
            small = name.endswith(".bias") or "ln" in name or "positional" in name
            self.assertEqual(ttype, gen.GGML_TYPE_F32 if small else gen.GGML_TYPE_F16, name)
        self.assertEqual(model.tensors["encoder.conv1.weight"], ([3, 80, 32], gen.GGML_TYPE_F16))
        self.assertEqual(model.tensors["decoder.token_embedding.weight"][0], [32, 51865])
        self.assertEqual(model.tensors["encoder.positional_embedding"][0], [32, 1500])
        self.assertEqual(model.tensors["decoder.positional_embedding"][0], [32, 448])

    def test_size_options_shape_the_tensors(self):
        model = ModelFile(generate("--variant", "english", "--seed", "1", "--state", "64",
                                   "--heads", "4", "--audio-layers", "2", "--text-layers", "3"))
        self.assertEqual(model.hparams[2:5], (64, 4, 2))
        self.assertEqual(model.hparams[6:9], (64, 4, 3))
        self.assertEqual(len(model.tensors), 11 + 15 * 2 + 24 * 3)
        self.assertIn("decoder.blocks.2.cross_attn.out.weight", model.tensors)
        self.assertEqual(model.tensors["encoder.blocks.1.mlp.0.weight"][0], [64, 256])

    def test_state_must_split_evenly_into_heads(self):
        with open(os.devnull, "w") as devnull:
            stderr, sys.stderr = sys.stderr, devnull
            try:
                with self.assertRaises(SystemExit):
                    generate("--seed", "1", "--state", "30", "--heads", "4")
            finally:
                sys.stderr = stderr


class MelFilterTest(unittest.TestCase):
    def test_slaney_scale(self):
        self.assertAlmostEqual(gen.hz_to_mel(1000.0), 15.0)
        self.assertAlmostEqual(gen.hz_to_mel(200.0), 3.0)
        for hz in (0.0, 100.0, 999.0, 1000.0, 4321.0, 8000.0):
            self.assertAlmostEqual(gen.mel_to_hz(gen.hz_to_mel(hz)), hz, places=6)

    def test_filters_are_ordered_triangles_of_unit_area(self):
        for n_mels in (80, 128):
            rows = gen.mel_filters(n_mels)
            self.assertEqual(len(rows), n_mels)
            peaks = []
            for m, row in enumerate(rows):
                self.assertEqual(len(row), 201)
                self.assertTrue(all(v >= 0.0 for v in row), (n_mels, m))
                nonzero = [k for k, v in enumerate(row) if v > 0.0]
                self.assertTrue(nonzero, (n_mels, m))
                # One contiguous band per filter.
                self.assertEqual(nonzero, list(range(nonzero[0], nonzero[-1] + 1)), (n_mels, m))
                peaks.append(max(range(201), key=row.__getitem__))
                # Area normalisation: wide filters sample their triangle well enough
                # for the sum over bins to match its unit area in Hz.
                if len(nonzero) >= 10:
                    self.assertAlmostEqual(sum(row) * BIN_HZ, 1.0, delta=0.05, msg=(n_mels, m))
            self.assertEqual(peaks, sorted(peaks))
            # The bank spans the whole band up to the Nyquist frequency.
            self.assertLessEqual(min(k for k, v in enumerate(rows[0]) if v > 0), 1)
            self.assertGreaterEqual(max(k for k, v in enumerate(rows[-1]) if v > 0), 190)


if __name__ == "__main__":
    unittest.main()
