#!/usr/bin/python3
"""Writes a ggml Parakeet TDT model file filled with random weights. For tests and benchmarks.

whisper.cpp's Parakeet engine (libparakeet) loads it and transcribes with it, but what comes
out is noise: no real weights can be fetched where our tests run, and the code that loads and
drives a model must still be exercised. The cost of a transcription depends on the model's
shape, not on its weights, except for the decoder: a transducer runs its prediction network
once per emitted token, so the joint network's output biases are set to make the random model
emit about as many tokens as speech does (see Shape.blank_bias).

The layout is what parakeet_model_load reads (whisper.cpp's models/convert-parakeet-to-ggml.py
writes it from a real checkpoint): magic, fifteen int32 hyper-parameters, the mel filter bank,
the analysis window, the TDT durations, the SentencePiece vocabulary, then every tensor as its
header (dims, name length, type, dims innermost first, name) and data. Big matrices are f16,
biases, norms and the small convolutions f32, as the loader expects.

usage: make-test-parakeet-model.py OUT_PATH [--shape toy|0.6b] [--seed N]

Needs Debian's python3-numpy: run it with /usr/bin/python3 where another python3 comes first.
"""
import argparse
import dataclasses
import os
import struct
import tempfile

import numpy as np

F32, F16 = 0, 1
GGML_MAGIC = 0x67676D6C
SPACE = "\u2581"  # SentencePiece's word-start mark


@dataclasses.dataclass(frozen=True)
class Shape:
    n_vocab: int
    n_audio_ctx: int  # mel frames one encoder pass is planned for; longer audio gets its own graph
    n_state: int
    n_head: int
    n_layer: int
    n_mels: int
    n_fft: int
    n_window: int
    subsampling: int
    n_sub_channels: int
    n_conv_kernel: int
    n_pred_dim: int
    n_pred_layers: int
    durations: tuple
    n_max_tokens: int
    # Added to the joint network's blank logit and to each duration's logit. None leaves the
    # outputs random: every frame then emits a token, which tests want (many words). The real
    # shape's values make the random model emit a token on about one step in four and skip
    # one to four frames, near a real model on speech (about 3 tokens a second).
    blank_bias: float | None = None
    duration_bias: tuple | None = None
    # Gains on the random encoder layers and prediction network. At 1 the random conformer's
    # frames hardly differ and one token wins at every step; the toy's damped encoder and loud
    # prediction network make the audio and the previous token pick among word starts, inner
    # pieces and punctuation, so transcripts of noise have words of several pieces.
    encoder_gain: float = 1.0
    prediction_gain: float = 1.0


SHAPES = {
    # Small enough to build in a fraction of a second; its window of 1000 mel frames (10 s)
    # lets a short test reach the long-audio path too.
    "toy": Shape(n_vocab=40, n_audio_ctx=1000, n_state=128, n_head=2, n_layer=2, n_mels=16, n_fft=64, n_window=64,
                 subsampling=8, n_sub_channels=8, n_conv_kernel=3, n_pred_dim=16, n_pred_layers=1,
                 durations=(0, 1, 2, 3, 4), n_max_tokens=3, encoder_gain=0.1, prediction_gain=10.0),
    # parakeet-tdt-0.6b-v3 as converted by whisper.cpp (1.25 GB in f16).
    "0.6b": Shape(n_vocab=8192, n_audio_ctx=5000, n_state=1024, n_head=8, n_layer=24, n_mels=128, n_fft=512,
                  n_window=400, subsampling=8, n_sub_channels=256, n_conv_kernel=9, n_pred_dim=640,
                  n_pred_layers=2, durations=(0, 1, 2, 3, 4), n_max_tokens=10,
                  blank_bias=1.0, duration_bias=(-4.0, 0.0, 0.0, 0.0, 0.0)),
}


def vocabulary(n_vocab):
    """Control pieces, some punctuation, then word starts and continuations in turn: the
    transcripts of noise still have words, word-inner pieces and trailing punctuation."""
    pieces = ["<unk>", "<s>", "</s>", ",", ".", "?"]
    letters = "abcdefghijklmnopqrstuvwxyz"
    i = 0
    while len(pieces) < n_vocab:
        syllable = letters[i % 26] + letters[(i // 26) % 26] * (1 + (i // 676) % 2)
        pieces.append((SPACE if i % 2 == 0 else "") + syllable)
        i += 1
    return pieces[:n_vocab]


def tensors(shape):
    """(name, numpy shape outermost first, type) in the order the converter writes them."""
    s, c, k = shape.n_state, shape.n_sub_channels, shape.n_conv_kernel
    d, head_dim = shape.n_pred_dim, shape.n_state // shape.n_head
    yield "encoder.pre_encode.out.weight", (s, (shape.n_mels // shape.subsampling) * c), F16
    yield "encoder.pre_encode.out.bias", (s,), F32
    for i, pointwise in ((0, False), (2, False), (3, True), (5, False), (6, True)):
        yield f"encoder.pre_encode.conv.{i}.weight", (c, c, 1, 1) if pointwise else (c, 1, 3, 3), F32
        yield f"encoder.pre_encode.conv.{i}.bias", (1, c, 1, 1), F32
    for i in range(shape.n_layer):
        p = f"encoder.layers.{i}"
        for ff in ("feed_forward1", "feed_forward2"):
            norm = "norm_" + ff
            yield from [(f"{p}.{norm}.weight", (s,), F32), (f"{p}.{norm}.bias", (s,), F32),
                        (f"{p}.{ff}.linear1.weight", (4 * s, s), F16), (f"{p}.{ff}.linear2.weight", (s, 4 * s), F16)]
        yield from [(f"{p}.norm_conv.weight", (s,), F32), (f"{p}.norm_conv.bias", (s,), F32),
                    (f"{p}.conv.pointwise_conv1.weight", (2 * s, s), F16),
                    (f"{p}.conv.depthwise_conv.weight", (s, k), F32)]
        for part in ("weight", "bias", "running_mean", "running_var"):
            yield f"{p}.conv.batch_norm.{part}", (s,), F32
        yield from [(f"{p}.conv.batch_norm.num_batches_tracked", (1,), F32),
                    (f"{p}.conv.pointwise_conv2.weight", (s, s), F16),
                    (f"{p}.norm_self_att.weight", (s,), F32), (f"{p}.norm_self_att.bias", (s,), F32),
                    (f"{p}.self_attn.pos_bias_u", (shape.n_head, head_dim), F32),
                    (f"{p}.self_attn.pos_bias_v", (shape.n_head, head_dim), F32)]
        for part in ("q", "k", "v", "out", "pos"):
            yield f"{p}.self_attn.linear_{part}.weight", (s, s), F16
        yield from [(f"{p}.norm_out.weight", (s,), F32), (f"{p}.norm_out.bias", (s,), F32)]
    yield "decoder.prediction.embed.weight", (shape.n_vocab + 1, d), F16
    for i in range(shape.n_pred_layers):
        lstm = "decoder.prediction.dec_rnn.lstm"
        yield from [(f"{lstm}.weight_ih_l{i}", (4 * d, d), F16), (f"{lstm}.weight_hh_l{i}", (4 * d, d), F16),
                    (f"{lstm}.bias_h_l{i}", (4 * d,), F32)]
    n_joint_out = shape.n_vocab + 1 + len(shape.durations)
    yield from [("joint.pred.weight", (d, d), F16), ("joint.pred.bias", (d,), F32),
                ("joint.enc.weight", (d, s), F16), ("joint.enc.bias", (d,), F32),
                ("joint.joint_net.2.weight", (n_joint_out, d), F16), ("joint.joint_net.2.bias", (n_joint_out,), F32)]


def tensor_data(name, dims, shape, rng):
    """Norms and batch norms are the identity, so activations keep their scale through the
    layers; the rest is normal noise scaled by 1/sqrt(fan-in)."""
    if name.endswith("num_batches_tracked") or name.endswith("running_mean"):
        return np.zeros(dims, np.float32)
    if name.endswith("running_var") or ("norm" in name and name.endswith(".weight")):
        return np.ones(dims, np.float32)
    if "norm" in name and name.endswith(".bias"):
        return np.zeros(dims, np.float32)
    fan_in = int(np.prod(dims[1:])) if len(dims) > 1 else dims[0]
    data = rng.standard_normal(dims, dtype=np.float32) * np.float32(1.0 / np.sqrt(fan_in))
    if name.startswith("encoder.layers."):
        data *= np.float32(shape.encoder_gain)
    elif name.startswith("decoder.prediction."):
        data *= np.float32(shape.prediction_gain)
    elif name == "joint.joint_net.2.bias" and shape.blank_bias is not None:
        data[:] = 0.0
        data[shape.n_vocab] = shape.blank_bias
        data[shape.n_vocab + 1:] = shape.duration_bias
    return data


def write_model(out, shape, rng):
    out.write(struct.pack("<I15i", GGML_MAGIC, shape.n_vocab, shape.n_audio_ctx, shape.n_state, shape.n_head,
                          shape.n_layer, shape.n_mels, F16, shape.n_fft, shape.subsampling, shape.n_sub_channels,
                          shape.n_conv_kernel, shape.n_pred_dim, shape.n_pred_layers, len(shape.durations),
                          shape.n_max_tokens))

    # Non-negative like a real filter bank, so the mel power never goes negative.
    n_bins = shape.n_fft // 2 + 1
    out.write(struct.pack("<2i", shape.n_mels, n_bins))
    np.abs(rng.standard_normal((shape.n_mels, n_bins), dtype=np.float32)).astype("<f4").tofile(out)
    out.write(struct.pack("<i", shape.n_window))
    np.hanning(shape.n_window).astype("<f4").tofile(out)
    out.write(struct.pack(f"<{len(shape.durations)}I", *shape.durations))

    pieces = vocabulary(shape.n_vocab)
    out.write(struct.pack("<i", len(pieces)))
    for piece in pieces:
        encoded = piece.encode()
        out.write(struct.pack("<i", len(encoded)) + encoded)

    for name, dims, ttype in tensors(shape):
        encoded = name.encode()
        out.write(struct.pack(f"<{3 + len(dims)}i", len(dims), len(encoded), ttype, *reversed(dims)) + encoded)
        tensor_data(name, dims, shape, rng).astype("<f2" if ttype == F16 else "<f4").tofile(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_path")
    parser.add_argument("--shape", choices=sorted(SHAPES), default="toy")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    out_dir = os.path.dirname(os.path.abspath(args.out_path))
    os.makedirs(out_dir, exist_ok=True)
    # Several test processes may build the same file at once: each writes its own temporary
    # file and the rename makes whichever finishes last the complete, identical result.
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=".parakeet-model-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as out:
            write_model(out, SHAPES[args.shape], np.random.default_rng(args.seed))
        os.chmod(tmp, 0o644)  # mkstemp makes it private
        os.replace(tmp, args.out_path)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
