// Our declarations of sherpa-onnx's config structs must match the library member for
// member. With debug on, the library prints the whole config it read before it
// validates anything; every field here gets its own marker, so a member that is
// missing, extra, reordered or of another width shows up under the wrong name.

#include "tobrin-engine/sherpa_api.h"
#include "tobrin-engine/sherpa_library.h"

#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace tobrin::engine {
namespace {

// What the library writes to stderr while `call` runs.
std::string capture_stderr(const std::function<void()>& call)
{
    // The redirect works on the file descriptor, not on a C++ stream, so what the library writes
    // lands in the file whichever way it reaches descriptor 2.
    tobrin::testing::TempFolder folder;
    auto file = folder / "stderr.txt";
    // Text still buffered from earlier must go to the real stderr now, or it would be flushed into
    // the file and mistaken for the library's.
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || target < 0)
        throw std::runtime_error("cannot redirect stderr");
    ::dup2(target, STDERR_FILENO);
    ::close(target);
    call();
    // Buffered output has to be pushed out while descriptor 2 still points at the file; after the
    // next line it would go to the real stderr and be absent from the result.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return tobrin::testing::read_text(file);
}

// Each pair is (the text that must appear, what it proves).
void expect_printed(const std::string& printed, const std::vector<std::string>& expected)
{
    // Each text is searched for on its own, so their order in the list is free, and EXPECT keeps
    // going so that one run names every text that is missing.
    for (const auto& text : expected)
        EXPECT_NE(printed.find(text), std::string::npos) << "not printed: " << text;
}

TEST(SherpaLayoutCanary, TheLinkedLibraryIsTheDeclaredRelease)
{
    EXPECT_STREQ(SherpaOnnxGetVersionStr(), std::string(kSherpaVersion).c_str());
    EXPECT_NE(sherpa_library(), nullptr);
    // No version at all is answered with false, just as a wrong number is, so a caller may pass a
    // null pointer on.
    EXPECT_FALSE(is_supported_sherpa_version(nullptr));
    EXPECT_FALSE(is_supported_sherpa_version("2.0.4"));
    EXPECT_FALSE(is_supported_sherpa_version("1.13.2"));
}

// The library is opened when a sherpa model first loads. One that is absent, or is not
// sherpa-onnx at all, gives no table (the engines then report the model unloadable)
// and a log line naming it, never a crash on a missing function.
TEST(SherpaLibrary, WhatCannotServeGivesNoTableAndSaysWhy)
{
    // Two ways to fail: the first name cannot be opened at all, while the second opens but has
    // none of the sherpa functions, so its version is logged as (unknown).
    struct Case {
        const char* library;
        const char* logged;
    } cases[] = {
        { "libsherpa-onnx-absent.so", "libsherpa-onnx-absent.so" },
        { "libz.so.1", "(unknown) is in libz.so.1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        tobrin::testing::LogCapture log;
        EXPECT_EQ(open_sherpa_library(c.library), nullptr);
        auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, base::LogLevel::Error);
        EXPECT_NE(records[0].message.find(c.logged), std::string::npos) << records[0].message;
    }
    // The counterpart: the real library does give a table, so the null results above are not those
    // of an opener that refuses everything. Two entries are sampled, one offline and one online.
    auto real = open_sherpa_library(kSherpaLibrary);
    ASSERT_NE(real, nullptr);
    EXPECT_NE(real->create_offline_recognizer, nullptr);
    EXPECT_NE(real->set_online_option, nullptr);
}

// The text markers differ from each other and so do the numbers, so a value that turns up under
// another name also tells which field it came from. Flags are set to 1, which prints as True, and
// say less about their origin.
TEST(SherpaLayoutCanary, OfflineRecognizerConfigLandsUnderItsNames)
{
    // `c` is a reference into `padded`, which must therefore live until the create call has
    // returned.
    auto padded = zeroed_config<SherpaOnnxOfflineRecognizerConfig>();
    auto& c = padded->config;
    // One off the customary 16000 and 80, so a default filled in by the library could not pass for
    // our value.
    c.feat_config = { 16001, 81 };
    auto& m = c.model_config;
    // A braced list fills members by position, so the markers must stand in the order in which the
    // struct declares them.
    m.transducer = { "T_ENC", "T_DEC", "T_JOIN" };
    m.paraformer.model = "PARA";
    m.nemo_ctc.model = "NEMO";
    m.whisper = { "W_ENC", "W_DEC", "W_LANG", "W_TASK", 1234, 1, 1 };
    m.tdnn.model = "TDNN";
    m.tokens = "TOKENS";
    m.num_threads = 7;
    // Both a marker and the switch for the printing: with 0 here there would be no config text to
    // search, and the expectations below would fail.
    m.debug = 1;
    m.provider = "PROVIDER";
    m.model_type = "MODEL_TYPE";
    m.modeling_unit = "MODELING_UNIT";
    m.bpe_vocab = "BPE_VOCAB";
    m.telespeech_ctc = "TELESPEECH";
    m.sense_voice = { "SV_MODEL", "SV_LANG", 1 };
    m.moonshine = { "MS_PRE", "MS_ENC", "MS_UNCACHED", "MS_CACHED", "MS_MERGED" };
    m.fire_red_asr = { "FR_ENC", "FR_DEC" };
    m.dolphin.model = "DOLPHIN";
    m.zipformer_ctc.model = "ZIP_CTC";
    m.canary = { "C_ENC", "C_DEC", "C_SRC", "C_TGT", 1 };
    m.wenet_ctc.model = "WENET";
    m.omnilingual.model = "OMNI";
    m.medasr.model = "MEDASR";
    // Here int and float members of equal width stand side by side. Were 77 read as a float or
    // 0.25f as an int, the print would show a quite different number, so a swap cannot hide behind
    // a matching size.
    m.funasr_nano = { "FN_ADAPT", "FN_LLM", "FN_EMB", "FN_TOK",  "FN_SYS", "FN_USER", 333,
                      0.25f,      0.5f,     77,       "FN_LANG", 1,        "FN_HOT" };
    m.fire_red_asr_ctc.model = "FR_CTC";
    // Q_HOT comes last in the struct but is printed right after the tokenizer: the library prints
    // in an order of its own, not that of memory.
    m.qwen3_asr = { "Q_CONV", "Q_ENC", "Q_DEC", "Q_TOK", 444, 55, 0.125f, 0.75f, 66, "Q_HOT" };
    m.cohere_transcribe = { "CO_ENC", "CO_DEC", "CO_LANG", 1, 1 };
    // The fractions used as markers, such as 0.375 = 3/8, are exact in binary and print without
    // rounding, which lets them be compared as text.
    c.lm_config = { "LM_MODEL", 0.375f };
    c.decoding_method = "DECODING";
    c.max_active_paths = 9;
    c.hotwords_file = "HOTWORDS_FILE";
    c.hotwords_score = 2.5f;
    c.rule_fsts = "RULE_FSTS";
    c.rule_fars = "RULE_FARS";
    c.blank_penalty = 0.625f;
    // HR_DICT is not printed, yet its slot counts: without it the library would read HR_LEXICON as
    // the dictionary and HR_RULES as the lexicon.
    c.hr = { "HR_DICT", "HR_LEXICON", "HR_RULES" };
    c.ctc_fst_decoder_config = { "FST_GRAPH", 4242 };

    const SherpaOnnxOfflineRecognizer* recognizer = nullptr;
    std::string printed = capture_stderr([&] { recognizer = SherpaOnnxCreateOfflineRecognizer(&c); });
    // Nothing of this exists: the library must refuse it cleanly.
    EXPECT_EQ(recognizer, nullptr);
    // A text without its closing bracket, like the whisper, moonshine and language model ones,
    // leaves open what the library prints after the last field named.
    expect_printed(
        printed,
        {
            "sampling_rate=16001, feature_dim=81",
            R"(OfflineTransducerModelConfig(encoder_filename="T_ENC", decoder_filename="T_DEC", joiner_filename="T_JOIN"))",
            R"(OfflineParaformerModelConfig(model="PARA"))",
            R"(OfflineNemoEncDecCtcModelConfig(model="NEMO"))",
            R"(OfflineWhisperModelConfig(encoder="W_ENC", decoder="W_DEC", language="W_LANG", task="W_TASK", tail_paddings=1234, enable_token_timestamps=True, enable_segment_timestamps=True)",
            R"(OfflineTdnnModelConfig(model="TDNN"))",
            R"(tokens="TOKENS", num_threads=7, debug=True, provider="PROVIDER", model_type="MODEL_TYPE", modeling_unit="MODELING_UNIT", bpe_vocab="BPE_VOCAB")",
            R"(telespeech_ctc="TELESPEECH")",
            R"(OfflineSenseVoiceModelConfig(model="SV_MODEL", language="SV_LANG", use_itn=True))",
            R"(OfflineMoonshineModelConfig(preprocessor="MS_PRE", encoder="MS_ENC", uncached_decoder="MS_UNCACHED", cached_decoder="MS_CACHED", merged_decoder="MS_MERGED")",
            R"(OfflineFireRedAsrModelConfig(encoder="FR_ENC", decoder="FR_DEC"))",
            R"(OfflineDolphinModelConfig(model="DOLPHIN"))",
            R"(OfflineZipformerCtcModelConfig(model="ZIP_CTC"))",
            R"(OfflineCanaryModelConfig(encoder="C_ENC", decoder="C_DEC", src_lang="C_SRC", tgt_lang="C_TGT", use_pnc=True))",
            R"(OfflineWenetCtcModelConfig(model="WENET"))",
            R"(OfflineOmnilingualAsrCtcModelConfig(model="OMNI"))",
            R"(OfflineMedAsrCtcModelConfig(model="MEDASR"))",
            R"(OfflineFunASRNanoModelConfig(encoder_adaptor="FN_ADAPT", llm="FN_LLM", embedding="FN_EMB", tokenizer="FN_TOK", system_prompt="FN_SYS", user_prompt="FN_USER", max_new_tokens=333, temperature=0.25, top_p=0.5, seed=77, language="FN_LANG", itn=True, hotwords="FN_HOT"))",
            R"(OfflineFireRedAsrCtcModelConfig(model="FR_CTC"))",
            R"(OfflineQwen3ASRModelConfig(conv_frontend="Q_CONV", encoder="Q_ENC", decoder="Q_DEC", tokenizer="Q_TOK", hotwords="Q_HOT", max_total_len=444, max_new_tokens=55, temperature=0.125, top_p=0.75, seed=66))",
            R"(OfflineCohereTranscribeModelConfig(encoder="CO_ENC", decoder="CO_DEC", language="CO_LANG", use_punct=True, use_itn=True))",
            R"(OfflineLMConfig(model="LM_MODEL", scale=0.375)",
            R"(OfflineCtcFstDecoderConfig(graph="FST_GRAPH", max_active=4242))",
            R"(decoding_method="DECODING", max_active_paths=9, hotwords_file="HOTWORDS_FILE", hotwords_score=2.5, blank_penalty=0.625, rule_fsts="RULE_FSTS", rule_fars="RULE_FARS")",
            // dict_dir is unused by the library and not printed.
            R"(HomophoneReplacerConfig(lexicon="HR_LEXICON", rule_fsts="HR_RULES"))",
        });
}

// Same method as for the offline config, with other numbers (16002, 82, 5151), since this struct
// has a layout of its own to prove.
TEST(SherpaLayoutCanary, OnlineRecognizerConfigLandsUnderItsNames)
{
    auto padded = zeroed_config<SherpaOnnxOnlineRecognizerConfig>();
    auto& c = padded->config;
    c.feat_config = { 16002, 82 };
    auto& m = c.model_config;
    m.transducer = { "T_ENC", "T_DEC", "T_JOIN" };
    m.paraformer = { "P_ENC", "P_DEC" };
    m.zipformer2_ctc.model = "ZIP2";
    m.tokens = "TOKENS";
    m.num_threads = 6;
    m.provider = "PROVIDER";
    m.debug = 1;
    m.model_type = "MODEL_TYPE";
    m.modeling_unit = "MODELING_UNIT";
    m.bpe_vocab = "BPE_VOCAB";
    // A tokens buffer would replace the tokens file; the library does not print it.
    m.tokens_buf = nullptr;
    m.tokens_buf_size = 0;
    m.nemo_ctc.model = "NEMO";
    m.t_one_ctc.model = "TONE";
    c.decoding_method = "DECODING";
    c.max_active_paths = 5;
    c.enable_endpoint = 1;
    // Rules 1 and 2 get different lengths of silence so that a swap shows. No member here says
    // whether a rule needs speech first: the library itself prints False for rule 1 and True for
    // rule 2.
    c.rule1_min_trailing_silence = 1.25f;
    c.rule2_min_trailing_silence = 0.75f;
    c.rule3_min_utterance_length = 33;
    c.hotwords_file = "HOTWORDS_FILE";
    c.hotwords_score = 3.5f;
    c.ctc_fst_decoder_config = { "FST_GRAPH", 5151 };
    c.rule_fsts = "RULE_FSTS";
    c.rule_fars = "RULE_FARS";
    c.blank_penalty = 0.875f;
    c.hotwords_buf = nullptr;
    c.hotwords_buf_size = 0;
    c.hr = { "HR_DICT", "HR_LEXICON", "HR_RULES" };

    const SherpaOnnxOnlineRecognizer* recognizer = nullptr;
    std::string printed = capture_stderr([&] { recognizer = SherpaOnnxCreateOnlineRecognizer(&c); });
    EXPECT_EQ(recognizer, nullptr);
    expect_printed(
        printed,
        {
            "sampling_rate=16002, feature_dim=82",
            R"(OnlineTransducerModelConfig(encoder="T_ENC", decoder="T_DEC", joiner="T_JOIN"))",
            R"(OnlineParaformerModelConfig(encoder="P_ENC", decoder="P_DEC"))",
            R"(OnlineZipformer2CtcModelConfig(model="ZIP2"))",
            R"(OnlineNeMoCtcModelConfig(model="NEMO"))",
            R"(OnlineToneCtcModelConfig(model="TONE"))",
            R"(provider="PROVIDER")",
            R"(tokens="TOKENS", num_threads=6)",
            R"(debug=True, model_type="MODEL_TYPE", modeling_unit="MODELING_UNIT", bpe_vocab="BPE_VOCAB")",
            "rule1=EndpointRule(must_contain_nonsilence=False, min_trailing_silence=1.25",
            "rule2=EndpointRule(must_contain_nonsilence=True, min_trailing_silence=0.75",
            "min_utterance_length=33",
            R"(OnlineCtcFstDecoderConfig(graph="FST_GRAPH", max_active=5151))",
            R"(enable_endpoint=True, max_active_paths=5, hotwords_score=3.5, hotwords_file="HOTWORDS_FILE", decoding_method="DECODING", blank_penalty=0.875)",
            R"(rule_fsts="RULE_FSTS", rule_fars="RULE_FARS")",
            R"(HomophoneReplacerConfig(lexicon="HR_LEXICON", rule_fsts="HR_RULES"))",
        });
}

} // namespace
} // namespace tobrin::engine
