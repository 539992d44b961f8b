#!/usr/bin/env python3
"""Write a tiny Whisper model with random weights in whisper.cpp's ggml file format.

The model transcribes nothing meaningful: it exists so that tests can load and run a
real whisper.cpp model in milliseconds, with no download and no multi-megabyte file in
the repository. Everything that whisper.cpp inspects is laid out as in a released
model: the hyper-parameters of the chosen variant (vocabulary size, mel count), a Slaney
mel filter bank, the full text vocabulary and every tensor under its own name and shape.
Only the widths are small and the weights random.

The output depends on nothing but the arguments: the same seed gives the same bytes on
every machine and Python 3 version (random.Random with an integer seed is stable).

Standard library only, so the build can run it on a bare Debian system.
"""

import argparse
import math
import os
import random
import struct
import sys

GGML_FILE_MAGIC = 0x67676D6C
GGML_TYPE_F32 = 0
GGML_TYPE_F16 = 1
# Whole-file ftype for "large matrices in F16"; whisper.cpp derives the matrix type from it.
FTYPE_MOSTLY_F16 = 1

SAMPLE_RATE = 16000
N_FFT = 400
N_FFT_BINS = N_FFT // 2 + 1  # 201, the only value whisper.cpp's spectrogram code handles

# The encoder sees 30 s windows: 3000 mel frames, halved by the second convolution.
# whisper_full pads every window to that length, so these two cannot shrink.
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448

# Ordinary text tokens. whisper.cpp appends end-of-text, start-of-transcript, language,
# task and timestamp tokens itself when the file holds fewer tokens than n_vocab, and it
# numbers them from the vocabulary size, so only the text tokens are stored.
N_TEXT_TOKENS = 50257

VARIANTS = {
    # name: (n_vocab, n_mels)
    "multilingual": (51865, 80),
    "english": (51864, 80),
    "v3": (51866, 128),
}


def hz_to_mel(hz):
    # Slaney's scale: linear below 1 kHz, logarithmic above.
    f_sp = 200.0 / 3.0
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0
    if hz >= min_log_hz:
        return min_log_mel + math.log(hz / min_log_hz) / logstep
    return hz / f_sp


def mel_to_hz(mel):
    f_sp = 200.0 / 3.0
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0
    if mel >= min_log_mel:
        return min_log_hz * math.exp(logstep * (mel - min_log_mel))
    return f_sp * mel


def mel_filters(n_mels):
    """Triangular, area-normalised filters over 0..8 kHz, one row of 201 FFT bins per mel.

    Real filters rather than noise, so that the log-mel input of the encoder has the
    same range as with a released model and numeric trouble shows up the same way.
    """
    fft_freqs = [i * (SAMPLE_RATE / 2.0) / (N_FFT_BINS - 1) for i in range(N_FFT_BINS)]
    lo, hi = hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2.0)
    edges = [mel_to_hz(lo + (hi - lo) * i / (n_mels + 1)) for i in range(n_mels + 2)]
    rows = []
    for m in range(n_mels):
        left, centre, right = edges[m], edges[m + 1], edges[m + 2]
        norm = 2.0 / (right - left)
        row = []
        for f in fft_freqs:
            rising = (f - left) / (centre - left)
            falling = (right - f) / (right - centre)
            row.append(max(0.0, min(rising, falling)) * norm)
        rows.append(row)
    return rows


def made_up_word(index):
    letters = []
    n = index
    while n:
        n, digit = divmod(n, 26)
        letters.append(chr(ord("a") + digit))
    return "".join(reversed(letters))


def vocabulary():
    """N_TEXT_TOKENS distinct byte strings.

    The first 256 are the single bytes, as in a byte-level BPE vocabulary: whisper.cpp's
    tokenizer matches greedily and has no other fallback, so with them any text (an
    initial prompt, for instance) tokenizes, and the decoder's blank suppression looks up
    the " " token by name and throws if it is missing. The rest are made-up words, every
    other one with a leading space like most real BPE tokens, so decoded text has words.
    Bytes 0x80-0xff on their own are not valid UTF-8; neither are partial tokens of a
    released model, and code that handles decoded text has to cope with that.
    """
    tokens = [bytes([b]) for b in range(256)]
    for i in range(256, N_TEXT_TOKENS):
        word = made_up_word(i)
        tokens.append(((" " if i % 2 == 0 else "") + word).encode("ascii"))
    return tokens


class Tensor:
    def __init__(self, name, ne, ggml_type, kind, fan_in=1):
        self.name = name
        self.ne = ne  # fastest-varying dimension first, as ggml stores it
        self.ggml_type = ggml_type
        self.kind = kind
        self.fan_in = fan_in

    @property
    def count(self):
        n = 1
        for d in self.ne:
            n *= d
        return n


def tensor_list(n_vocab, n_mels, n_state, n_audio_layer, n_text_layer):
    """Every tensor whisper.cpp's loader creates, with the shapes it checks."""
    wtype = GGML_TYPE_F16
    f32 = GGML_TYPE_F32
    s = n_state
    # The convolutions go through im2col, whose CPU kernel wants F16 weights.
    conv = GGML_TYPE_F16

    def matrix(name, cols, rows):
        return Tensor(name, [cols, rows], wtype, "weight", fan_in=cols)

    def vector(name, n, kind):
        return Tensor(name, [n], f32, kind)

    def block(prefix, attention_names):
        out = [
            vector(prefix + "mlp_ln.weight", s, "norm"),
            vector(prefix + "mlp_ln.bias", s, "bias"),
            matrix(prefix + "mlp.0.weight", s, 4 * s),
            vector(prefix + "mlp.0.bias", 4 * s, "bias"),
            matrix(prefix + "mlp.2.weight", 4 * s, s),
            vector(prefix + "mlp.2.bias", s, "bias"),
        ]
        for ln, attn in attention_names:
            out += [
                vector(prefix + ln + ".weight", s, "norm"),
                vector(prefix + ln + ".bias", s, "bias"),
                matrix(prefix + attn + ".query.weight", s, s),
                vector(prefix + attn + ".query.bias", s, "bias"),
                # Whisper's key projection has no bias.
                matrix(prefix + attn + ".key.weight", s, s),
                matrix(prefix + attn + ".value.weight", s, s),
                vector(prefix + attn + ".value.bias", s, "bias"),
                matrix(prefix + attn + ".out.weight", s, s),
                vector(prefix + attn + ".out.bias", s, "bias"),
            ]
        return out

    tensors = [
        Tensor("encoder.positional_embedding", [s, N_AUDIO_CTX], f32, "embedding"),
        Tensor("encoder.conv1.weight", [3, n_mels, s], conv, "weight", fan_in=3 * n_mels),
        Tensor("encoder.conv1.bias", [1, s], f32, "bias"),
        Tensor("encoder.conv2.weight", [3, s, s], conv, "weight", fan_in=3 * s),
        Tensor("encoder.conv2.bias", [1, s], f32, "bias"),
        vector("encoder.ln_post.weight", s, "norm"),
        vector("encoder.ln_post.bias", s, "bias"),
    ]
    for i in range(n_audio_layer):
        tensors += block("encoder.blocks.%d." % i, [("attn_ln", "attn")])
    tensors += [
        Tensor("decoder.positional_embedding", [s, N_TEXT_CTX], f32, "embedding"),
        Tensor("decoder.token_embedding.weight", [s, n_vocab], wtype, "embedding"),
        vector("decoder.ln.weight", s, "norm"),
        vector("decoder.ln.bias", s, "bias"),
    ]
    for i in range(n_text_layer):
        tensors += block("decoder.blocks.%d." % i,
                         [("attn_ln", "attn"), ("cross_attn_ln", "cross_attn")])
    return tensors


def tensor_values(rng, tensor):
    n = tensor.count
    uniform = rng.uniform
    if tensor.kind == "norm":
        return [1.0 + uniform(-0.1, 0.1) for _ in range(n)]
    if tensor.kind == "bias":
        return [uniform(-0.02, 0.02) for _ in range(n)]
    if tensor.kind == "embedding":
        return [uniform(-0.1, 0.1) for _ in range(n)]
    # Scaled like a default initialisation so activations neither vanish nor overflow F16.
    bound = 1.0 / math.sqrt(tensor.fan_in)
    return [uniform(-bound, bound) for _ in range(n)]


def end_of_text_token(n_vocab):
    # whisper.cpp's numbering: end-of-text follows the text tokens in a multilingual
    # vocabulary and takes the last text token's place in the English-only one.
    return N_TEXT_TOKENS if n_vocab >= 51865 else N_TEXT_TOKENS - 1


def brief_answer(tensor, values, n_state, n_vocab, word_token):
    """Makes the decoder say one word and stop, whatever it hears.

    Random weights never end a segment: each decode runs to whisper.cpp's token limit
    and again for every temperature of its fallback, which takes minutes in a program
    built with sanitizers. Here the decoder's final norm gives the same vector u for
    every input (zero gain, u as its bias), and the output projection (the token
    embedding) scores the word at 20 and end-of-text at 40 against it, far above the
    others: the first token, where end-of-text is suppressed, is the word, and the
    next one ends the segment, both near certain, so no fallback runs either.
    """
    u = [(10.0 if i % 2 == 0 else -10.0) / math.sqrt(n_state) for i in range(n_state)]  # |u| = 10
    if tensor.name == "decoder.ln.weight":
        return [0.0] * n_state
    if tensor.name == "decoder.ln.bias":
        return u
    if tensor.name == "decoder.token_embedding.weight":
        for token, score in ((word_token, 20.0), (end_of_text_token(n_vocab), 40.0)):
            values[token * n_state:(token + 1) * n_state] = [score * x / 100.0 for x in u]
    return values


def write_model(out, variant, seed, n_state, n_head, n_audio_layer, n_text_layer, zero=False, says=None):
    n_vocab, n_mels = VARIANTS[variant]
    rng = random.Random(seed)

    # The text side must match the audio side: the cross-attention reuses its width.
    hparams = [n_vocab, N_AUDIO_CTX, n_state, n_head, n_audio_layer,
               N_TEXT_CTX, n_state, n_head, n_text_layer, n_mels, FTYPE_MOSTLY_F16]
    out.write(struct.pack("<I", GGML_FILE_MAGIC))
    out.write(struct.pack("<11i", *hparams))

    out.write(struct.pack("<ii", n_mels, N_FFT_BINS))
    for row in mel_filters(n_mels):
        out.write(struct.pack("<%df" % N_FFT_BINS, *row))

    tokens = vocabulary()
    word_token = tokens.index(b" " + says.encode("ascii")) if says is not None else None
    out.write(struct.pack("<i", len(tokens)))
    out.write(b"".join(struct.pack("<I", len(t)) + t for t in tokens))

    for tensor in tensor_list(n_vocab, n_mels, n_state, n_audio_layer, n_text_layer):
        name = tensor.name.encode("ascii")
        out.write(struct.pack("<3i", len(tensor.ne), len(name), tensor.ggml_type))
        out.write(struct.pack("<%di" % len(tensor.ne), *tensor.ne))
        out.write(name)
        if zero:
            # Benchmark-sized models: fast to write, and the arithmetic costs the same.
            out.write(bytes(tensor.count * (2 if tensor.ggml_type == GGML_TYPE_F16 else 4)))
            continue
        code = "e" if tensor.ggml_type == GGML_TYPE_F16 else "f"
        values = tensor_values(rng, tensor)
        if word_token is not None:
            values = brief_answer(tensor, values, n_state, n_vocab, word_token)
        out.write(struct.pack("<%d%s" % (tensor.count, code), *values))


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--variant", choices=sorted(VARIANTS), default="multilingual",
                        help="multilingual: 51865 tokens, 80 mels; english: 51864 tokens, "
                             "80 mels; v3: 51866 tokens, 128 mels")
    parser.add_argument("--seed", type=int, required=True, help="seed of the random weights")
    parser.add_argument("--output", required=True, help="model file to write")
    parser.add_argument("--state", type=positive, default=32, help="width of both stacks")
    parser.add_argument("--heads", type=positive, default=1, help="attention heads")
    parser.add_argument("--audio-layers", type=positive, default=1, help="encoder blocks")
    parser.add_argument("--text-layers", type=positive, default=1, help="decoder blocks")
    parser.add_argument("--zero-weights", action="store_true",
                        help="all weights zero (for benchmark-sized models)")
    parser.add_argument("--says", metavar="WORD",
                        help="the decoder answers this one word of the vocabulary to any audio "
                             "(one with a leading space, such as 'hey')")
    args = parser.parse_args(argv)

    if args.says is not None and b" " + args.says.encode("ascii", "replace") not in vocabulary():
        parser.error("--says must name a word of the vocabulary with a leading space")

    if args.state % args.heads:
        parser.error("--state must be a multiple of --heads")

    # Written beside the target and renamed, so an interrupted run never leaves a
    # truncated model that the build would take as up to date (whisper.cpp accepts
    # some truncated files).
    partial = args.output + ".partial"
    try:
        with open(partial, "wb") as out:
            write_model(out, args.variant, args.seed, args.state, args.heads,
                        args.audio_layers, args.text_layers, args.zero_weights, args.says)
        os.replace(partial, args.output)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
