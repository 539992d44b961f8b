#!/usr/bin/env python3
"""Write tiny sherpa-onnx models with random weights.

Three models, each in its own folder with a tokens.txt beside it:

  offline/model.onnx   a non-streaming NeMo CTC model (audio_signal, length)
  streaming/model.onnx a cache-aware streaming NeMo CTC model (the same plus
                       the three cache inputs, passed straight through)
  zipformer/           a streaming Zipformer2 transducer as icefall exports one:
                       encoder.onnx (its states passed straight through),
                       decoder.onnx and joiner.onnx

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


# The transducer: one encoder stack of one layer, a joiner of this width.
JOINER_DIM = 16
ZIPFORMER_CONTEXT = 2
ZIPFORMER_CHUNK = 16
ZIPFORMER_PAD = 7


def zipformer_tokens_text():
    # The transducer's blank is id 0.
    pieces = ["<blk>", "<unk>"] + ["\u2581" + chr(ord("a") + i) for i in range(26)]
    pieces += ["\u2581the", "\u2581and", "s", "ing"]
    assert len(pieces) == N_TOKENS
    return "".join(f"{piece} {i}\n" for i, piece in enumerate(pieces))


def zipformer_encoder(rng):
    weights = rng.standard_normal((N_MELS, JOINER_DIM)).astype(np.float32) * 0.5
    inputs = [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", N_MELS])]
    outputs = [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", "T", JOINER_DIM])]
    nodes = [helper.make_node("MatMul", ["x", "encoder_projection"], ["encoder_out"])]
    # The six states of the one layer, then the embedding's and the frame count; the
    # shapes are the ones sherpa-onnx builds from the metadata below.
    states = [("cached_key_0", TensorProto.FLOAT, ["L", "N", 4]),
              ("cached_nonlin_attn_0", TensorProto.FLOAT, [1, "N", "L", 12]),
              ("cached_val1_0", TensorProto.FLOAT, ["L", "N", 4]),
              ("cached_val2_0", TensorProto.FLOAT, ["L", "N", 4]),
              ("cached_conv1_0", TensorProto.FLOAT, ["N", 16, 1]),
              ("cached_conv2_0", TensorProto.FLOAT, ["N", 16, 1]),
              ("embed_states", TensorProto.FLOAT, ["N", 128, 3, 19]),
              ("processed_lens", TensorProto.INT64, ["N"])]
    for name, kind, shape in states:
        inputs.append(helper.make_tensor_value_info(name, kind, shape))
        outputs.append(helper.make_tensor_value_info("new_" + name, kind, shape))
        nodes.append(helper.make_node("Identity", [name], ["new_" + name]))
    graph = helper.make_graph(nodes, "tiny_zipformer2_encoder", inputs, outputs,
                              initializer=[numpy_helper.from_array(weights, name="encoder_projection")])
    return finish(graph, {
        "model_type": "zipformer2",
        "encoder_dims": "16",
        "query_head_dims": "4",
        "value_head_dims": "4",
        "num_heads": "1",
        "num_encoder_layers": "1",
        "cnn_module_kernels": "3",
        "left_context_len": "4",
        "T": ZIPFORMER_CHUNK + ZIPFORMER_PAD,
        "decode_chunk_len": ZIPFORMER_CHUNK,
    })


def zipformer_decoder(rng):
    embedding = rng.standard_normal((N_TOKENS, JOINER_DIM)).astype(np.float32) * 0.5
    inputs = [helper.make_tensor_value_info("y", TensorProto.INT64, ["N", ZIPFORMER_CONTEXT])]
    outputs = [helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", JOINER_DIM])]
    nodes = [helper.make_node("Gather", ["embedding", "y"], ["embedded"], axis=0),
             helper.make_node("ReduceMean", ["embedded"], ["decoder_out"], axes=[1], keepdims=0)]
    graph = helper.make_graph(nodes, "tiny_zipformer2_decoder", inputs, outputs,
                              initializer=[numpy_helper.from_array(embedding, name="embedding")])
    return finish(graph, {"vocab_size": N_TOKENS, "context_size": ZIPFORMER_CONTEXT})


def zipformer_joiner(rng):
    weights = rng.standard_normal((JOINER_DIM, N_TOKENS)).astype(np.float32) * 0.5
    inputs = [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", JOINER_DIM]),
              helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", JOINER_DIM])]
    outputs = [helper.make_tensor_value_info("logit", TensorProto.FLOAT, ["N", N_TOKENS])]
    nodes = [helper.make_node("Add", ["encoder_out", "decoder_out"], ["joined"]),
             helper.make_node("Tanh", ["joined"], ["activated"]),
             helper.make_node("MatMul", ["activated", "joiner_projection"], ["logit"])]
    graph = helper.make_graph(nodes, "tiny_zipformer2_joiner", inputs, outputs,
                              initializer=[numpy_helper.from_array(weights, name="joiner_projection")])
    return finish(graph, {"joiner_dim": JOINER_DIM})


def write_zipformer(folder, rng):
    os.makedirs(folder, exist_ok=True)
    for name, make in (("encoder", zipformer_encoder), ("decoder", zipformer_decoder), ("joiner", zipformer_joiner)):
        onnx.save(make(rng), os.path.join(folder, name + ".onnx"))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as out:
        out.write(zipformer_tokens_text())


def write(folder, model):
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as out:
        out.write(tokens_text())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, required=True, help="seed of the random weights")
    parser.add_argument("--output", required=True, help="folder that receives offline/, streaming/ and zipformer/")
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    write(os.path.join(args.output, "offline"), offline_model(rng))
    write(os.path.join(args.output, "streaming"), streaming_model(rng))
    write_zipformer(os.path.join(args.output, "zipformer"), rng)


if __name__ == "__main__":
    main()
