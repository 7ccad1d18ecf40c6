#!/usr/bin/env python3
"""Writes a ggml whisper model file filled with random weights. For tests only.

whisper.cpp loads it and runs inference on it, but what it transcribes is noise: no real
weights can be fetched where our tests run, and the code that loads and drives a model must
still be exercised. The layout mirrors whisper.cpp's models/convert-pt-to-ggml.py: magic,
hyper-parameters, mel filters, vocabulary, then every tensor as its header and data.

With --sentence the decoder is built by hand instead so that it says that sentence whatever it
hears: the attention outputs and positional embeddings are zero, so each step sees only the
previous token, and block 0's feed-forward layer holds one hidden unit per link "previous token
-> next token" over token embeddings that are distinct basis vectors. The chain runs from the
end of the prompt (start-of-transcript, or transcribe after a detected language) to the first
timestamp, through the sentence's words, to the timestamp --end-seconds and end-of-text, with
logits far enough apart that beam search and every fallback temperature agree. The words must
be distinct (a repeated one would make its link ambiguous), and about a dozen of them keep the
decoder's repetition check from rejecting the text.

The large-v3-turbo shape (1.6 GB, written in about 20 s) is for measuring speed: a random
model costs what a real one of its shape costs to run. It is multilingual with large-v3's
vocabulary and 128 mel bands, as that model is, and has no --sentence decoder.

usage: make-test-whisper-model.py OUT_PATH [--shape toy|tiny|large-v3-turbo] [--multilingual] [--seed N]
                                  [--sentence TEXT [--end-seconds S]]
"""
import argparse
import os
import random
import struct
import tempfile

# n_state, n_head, encoder layers, decoder layers, mel bands
SHAPES = {"toy": (64, 2, 1, 1, 80), "tiny": (384, 6, 4, 4, 80), "large-v3-turbo": (1280, 20, 32, 4, 128)}
N_AUDIO_CTX, N_TEXT_CTX, N_FFT_BINS = 1500, 448, 201
N_VOCAB_V3 = 51866  # large-v3's: one language more than the multilingual models before it
F32, F16 = 0, 1


def tensors(s, n_audio_layer, n_text_layer, n_mels, n_vocab):
    """(name, dims innermost first, type) for every tensor whisper_model_load creates."""
    def block(prefix, attentions):
        yield from [(f"{prefix}.mlp_ln.weight", (s,), F32), (f"{prefix}.mlp_ln.bias", (s,), F32),
                    (f"{prefix}.mlp.0.weight", (s, 4 * s), F16), (f"{prefix}.mlp.0.bias", (4 * s,), F32),
                    (f"{prefix}.mlp.2.weight", (4 * s, s), F16), (f"{prefix}.mlp.2.bias", (s,), F32)]
        for a in attentions:
            yield from [(f"{prefix}.{a}_ln.weight", (s,), F32), (f"{prefix}.{a}_ln.bias", (s,), F32),
                        (f"{prefix}.{a}.key.weight", (s, s), F16)]  # keys carry no bias
            for part in ("query", "value", "out"):
                yield from [(f"{prefix}.{a}.{part}.weight", (s, s), F16), (f"{prefix}.{a}.{part}.bias", (s,), F32)]

    yield from [("encoder.positional_embedding", (s, N_AUDIO_CTX), F32),
                ("encoder.conv1.weight", (3, n_mels, s), F16), ("encoder.conv1.bias", (1, s), F32),
                ("encoder.conv2.weight", (3, s, s), F16), ("encoder.conv2.bias", (1, s), F32),
                ("encoder.ln_post.weight", (s,), F32), ("encoder.ln_post.bias", (s,), F32)]
    for i in range(n_audio_layer):
        yield from block(f"encoder.blocks.{i}", ["attn"])
    yield from [("decoder.positional_embedding", (s, N_TEXT_CTX), F32),
                ("decoder.token_embedding.weight", (s, n_vocab), F16),
                ("decoder.ln.weight", (s,), F32), ("decoder.ln.bias", (s,), F32)]
    for i in range(n_text_layer):
        yield from block(f"decoder.blocks.{i}", ["attn", "cross_attn"])


# Random half floats come from random bytes whose high byte is remapped: sign and low mantissa
# bits stay random, the exponent is drawn so magnitudes mostly fall in 0.004..0.03 (about the
# spread of normal * 0.02). Small weights keep activations finite; bytes operations keep the
# tiny shape at about a second where one Python call per value would take half a minute.
def _high_byte(b):
    field, zeros = (b >> 2) & 0x1F, 0
    while zeros < 4 and not field & (1 << zeros):
        zeros += 1
    return (b & 0x83) | ((9 - zeros) << 2)


HIGH_BYTE = bytes(_high_byte(b) for b in range(256))


def random_f16(rng, count):
    data = bytearray(rng.randbytes(2 * count))
    data[1::2] = data[1::2].translate(HIGH_BYTE)
    return data


def random_f32(rng, count):
    return struct.pack(f"<{count}f", *struct.unpack(f"<{count}e", random_f16(rng, count)))


class Sentence:
    """The token chain and the hand-set decoder weights that produce it."""
    FIRST_WORD_ID = 1000  # inside the filler part of the vocabulary
    LINK_GAIN, LINK_BIAS, LOGIT_SCALE = 4.0, -4.0, 12.0

    def __init__(self, text, end_seconds, multilingual, n_state):
        self.words = [" " + w for w in text.split()]
        if len(set(self.words)) != len(self.words):
            raise SystemExit("--sentence: every word must be distinct")
        eot = 50257 if multilingual else 50256
        sot, transcribe, beg = eot + 1, eot + 102, eot + 107
        end = beg + max(1, min(1500, round(end_seconds / 0.02)))
        word_ids = [self.FIRST_WORD_ID + i for i in range(len(self.words))]
        chain = [beg] + word_ids + [end, eot]
        self.links = [(sot, beg), (transcribe, beg)] + list(zip(chain, chain[1:]))
        used = [sot, transcribe] + chain
        if len(used) > n_state:
            raise SystemExit(f"--sentence: at most {n_state - 5} words fit this shape")
        self.dim = {token: i for i, token in enumerate(used)}
        self.word_ids = dict(zip(word_ids, self.words))
        self.n_state = n_state

    def vocabulary(self, words):
        for token, word in self.word_ids.items():
            words[token] = word.encode()
        return words

    def tensor(self, name, dims):
        """Data of a decoder tensor, or None for a tensor left random."""
        s = self.n_state
        count = 1
        for d in dims:
            count *= d
        values = [0.0] * count
        if name == "decoder.token_embedding.weight":
            for token, i in self.dim.items():
                values[token * s + i] = 1.0
        elif name == "decoder.blocks.0.mlp.0.weight":  # row j: hidden unit j over the inputs
            for j, (prev, _) in enumerate(self.links):
                values[j * s + self.dim[prev]] = 1.0
        elif name == "decoder.blocks.0.mlp.0.bias":
            values = [self.LINK_BIAS] * count
        elif name == "decoder.blocks.0.mlp.2.weight":  # row i: output i over the hidden units
            for j, (_, nxt) in enumerate(self.links):
                values[self.dim[nxt] * 4 * s + j] = self.LINK_GAIN
        elif name == "decoder.blocks.0.mlp.2.bias":
            pass
        elif name == "decoder.ln.weight":
            values = [self.LOGIT_SCALE] * count
        elif name.endswith("ln.weight"):
            values = [1.0] * count
        elif name.startswith("decoder.") and not name.startswith("decoder.blocks.0.mlp."):
            pass  # attention outputs, positions, biases: zero, so nothing but the last token counts
        else:
            return None
        if name.startswith("decoder.blocks.") and (".attn." in name or ".cross_attn." in name) \
                and not (".out." in name):
            return None  # queries, keys and values may stay random: their output is multiplied by zero
        return values


def write_model(out, shape, multilingual, rng, sentence=None):
    n_state, n_head, n_audio_layer, n_text_layer, n_mels = SHAPES[shape]
    n_vocab = N_VOCAB_V3 if shape == "large-v3-turbo" else 51865 if multilingual else 51864
    out.write(struct.pack("<12i", 0x67676D6C, n_vocab, N_AUDIO_CTX, n_state, n_head, n_audio_layer,
                          N_TEXT_CTX, n_state, n_head, n_text_layer, n_mels, F16))

    # Non-negative like a real filter bank, so the mel power never goes negative.
    out.write(struct.pack("<2i", n_mels, N_FFT_BINS))
    out.write(struct.pack(f"<{n_mels * N_FFT_BINS}f", *(abs(x) for x in struct.unpack(
        f"<{n_mels * N_FFT_BINS}f", random_f32(rng, n_mels * N_FFT_BINS)))))

    # Only the text tokens below end-of-text are stored; whisper.cpp names the special ones.
    # Plain ASCII keeps the noise it transcribes valid UTF-8, and the single characters let
    # any ASCII prompt tokenize.
    n_text = 50257 if multilingual or n_vocab == N_VOCAB_V3 else 50256
    words = [chr(c).encode() for c in range(32, 127)]
    words += [f" w{i}".encode() for i in range(len(words), n_text)]
    if sentence:
        words = sentence.vocabulary(words)
    out.write(struct.pack("<i", n_text))
    for word in words:
        out.write(struct.pack("<i", len(word)) + word)

    for name, dims, ttype in tensors(n_state, n_audio_layer, n_text_layer, n_mels, n_vocab):
        encoded = name.encode()
        out.write(struct.pack(f"<{3 + len(dims)}i", len(dims), len(encoded), ttype, *dims) + encoded)
        count = 1
        for d in dims:
            count *= d
        fixed = sentence.tensor(name, dims) if sentence else None
        if fixed is not None:
            out.write(struct.pack(f"<{count}{'e' if ttype == F16 else 'f'}", *fixed))
        elif ttype == F16:
            out.write(random_f16(rng, count))
        elif name.endswith("ln.weight") or name.endswith("ln_post.weight"):
            out.write(struct.pack(f"<{count}f", *[1.0] * count))  # layer norms start as identity
        else:
            out.write(random_f32(rng, count))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_path")
    parser.add_argument("--shape", choices=sorted(SHAPES), default="toy")
    parser.add_argument("--multilingual", action="store_true")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--sentence", help="what the decoder says, whatever the audio")
    parser.add_argument("--end-seconds", type=float, default=2.0,
                        help="the sentence's closing timestamp (a whole 30 s window: 30)")
    args = parser.parse_args()
    if args.shape == "large-v3-turbo" and args.sentence:
        raise SystemExit("--sentence: not with the large-v3-turbo shape (its special tokens sit elsewhere)")
    sentence = Sentence(args.sentence, args.end_seconds, args.multilingual, SHAPES[args.shape][0]) \
        if args.sentence else None

    out_dir = os.path.dirname(os.path.abspath(args.out_path))
    os.makedirs(out_dir, exist_ok=True)
    # Several test processes may build the same file at once: each writes its own temporary
    # file and the rename makes whichever finishes last the complete, identical result.
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=".whisper-model-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as out:
            write_model(out, args.shape, args.multilingual, random.Random(args.seed), sentence)
        os.chmod(tmp, 0o644)  # mkstemp makes it private
        os.replace(tmp, args.out_path)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
