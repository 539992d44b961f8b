#!/usr/bin/env python3
"""Write tiny NeMo-CTC-shaped ONNX models with random weights for sherpa-onnx.

Two models, each in its own folder with a tokens.txt beside it:

  offline/model.onnx   a non-streaming NeMo CTC model (audio_signal, length)
  streaming/model.onnx a cache-aware streaming NeMo CTC model (the same plus
                       the three cache inputs, passed straight through)

The graph is one projection of the 80 mel features onto the 32 tokens followed by a
log-softmax: enough for sherpa-onnx to load the model, compute features, run the
network and decode, so tests exercise the library's real paths in milliseconds. The
text that comes out is garbage by construction.

The output depends on nothing but the seed. Needs Debian's python3-onnx and numpy.
"""

import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

N_MELS = 80
N_TOKENS = 32
# Operator set 13 is the newest one every onnxruntime since 2020 and python3-onnx 1.12
# both know.
OPSET = 13
IR_VERSION = 7

# The streaming model's caches: shapes are [1, dim1, dim2, dim3].
CACHE_LAST_CHANNEL = (1, 1, 4)
CACHE_LAST_TIME = (1, 4, 1)


def tokens_text():
    # SentencePiece-style pieces; the last id is the CTC blank, as NeMo numbers it.
    pieces = ["<unk>"] + ["\u2581" + chr(ord("a") + i) for i in range(26)]
    pieces += ["\u2581the", "\u2581and", "s", "ing"]
    pieces.append("<blk>")
    assert len(pieces) == N_TOKENS
    return "".join(f"{piece} {i}\n" for i, piece in enumerate(pieces))


def projection(rng):
    weights = rng.standard_normal((N_MELS, N_TOKENS)).astype(np.float32) * 0.5
    return numpy_helper.from_array(weights, name="projection")


def common_nodes():
    return [
        helper.make_node("Transpose", ["audio_signal"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "projection"], ["logits"]),
        helper.make_node("LogSoftmax", ["logits"], ["logprobs"], axis=-1),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]


def common_io():
    inputs = [
        helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", N_MELS, "T"]),
        helper.make_tensor_value_info("length", TensorProto.INT64, ["N"]),
    ]
    outputs = [
        helper.make_tensor_value_info("logprobs", TensorProto.FLOAT, ["N", "T", N_TOKENS]),
        helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"]),
    ]
    return inputs, outputs


def finish(graph, metadata):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="tobrin-tiny-sherpa")
    model.ir_version = IR_VERSION
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    return model


def offline_model(rng):
    inputs, outputs = common_io()
    graph = helper.make_graph(common_nodes(), "tiny_offline_nemo_ctc", inputs, outputs,
                              initializer=[projection(rng)])
    return finish(graph, {
        "model_type": "EncDecCTCModelBPE",
        "vocab_size": N_TOKENS,
        "subsampling_factor": 1,
        "normalize_type": "per_feature",
        "is_giga_am": 0,
    })


def streaming_model(rng):
    inputs, outputs = common_io()
    nodes = common_nodes()
    caches = [("cache_last_channel", TensorProto.FLOAT, ["N", *CACHE_LAST_CHANNEL]),
              ("cache_last_time", TensorProto.FLOAT, ["N", *CACHE_LAST_TIME]),
              ("cache_last_channel_len", TensorProto.INT64, ["N"])]
    for name, kind, shape in caches:
        inputs.append(helper.make_tensor_value_info(name, kind, shape))
        outputs.append(helper.make_tensor_value_info(name + "_next", kind, shape))
        nodes.append(helper.make_node("Identity", [name], [name + "_next"]))
    graph = helper.make_graph(nodes, "tiny_streaming_nemo_ctc", inputs, outputs,
                              initializer=[projection(rng)])
    metadata = {
        "model_type": "EncDecCTCModelBPE",
        # NeMo leaves the blank out of this count; sherpa-onnx adds it back.
        "vocab_size": N_TOKENS - 1,
        "subsampling_factor": 1,
        "window_size": 8,
        "chunk_shift": 8,
        "normalize_type": "per_feature",
    }
    for i, dim in enumerate(CACHE_LAST_CHANNEL, start=1):
        metadata[f"cache_last_channel_dim{i}"] = dim
    for i, dim in enumerate(CACHE_LAST_TIME, start=1):
        metadata[f"cache_last_time_dim{i}"] = dim
    return finish(graph, metadata)


def write(folder, model):
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as out:
        out.write(tokens_text())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, required=True, help="seed of the random weights")
    parser.add_argument("--output", required=True, help="folder that receives offline/ and streaming/")
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    write(os.path.join(args.output, "offline"), offline_model(rng))
    write(os.path.join(args.output, "streaming"), streaming_model(rng))


if __name__ == "__main__":
    main()
