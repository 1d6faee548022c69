// The tokenizer against tiktoken on the real Qwen3 vocabulary. tools/qwen-vocab (run by tools/test)
// converts the ranks to tokenizer.json and writes the corpus with tiktoken's ids into the user's
// cache; without them the test skips, except in CI, where it fails.

#include "inference/lm/Tokenizer.h"
#include "support/Prerequisite.h"
#include "support/QwenVocabulary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

using namespace sorvin::inference::lm;

TEST(QwenVocabulary, TokenizerAgreesWithTiktokenOnEveryLineOfTheCorpus)
{
    const std::string folder = sorvin::test::qwenVocabularyFolder();
    std::ifstream corpus(folder + "/corpus.jsonl");
    auto tokenizer = Tokenizer::fromFile(folder + "/tokenizer.json");
    if (!corpus || !tokenizer.ok()) {
        SORVIN_MISSING_PREREQUISITE() << "No Qwen3 vocabulary in " + folder + ": run tools/qwen-vocab.";
    }
    const Tokenizer &t = tokenizer.value();
    int lines = 0, wrong = 0;
    std::string line;
    while (std::getline(corpus, line)) {
        const auto c = nlohmann::json::parse(line);
        const auto text = c["text"].get<std::string>();
        const auto expected = c["ids"].get<std::vector<int32_t>>();
        const auto ids = t.encode(text, c["added"].get<bool>() ? Tokenizer::AddedTokens::Matched
                                                               : Tokenizer::AddedTokens::AsText);
        const bool idsDiffer = ids != expected;
        const bool textDiffers = t.decode(ids) != c["decoded"].get<std::string>();
        ++lines;
        if ((idsDiffer || textDiffers) && ++wrong <= 25) {
            ADD_FAILURE() << c["kind"].get<std::string>() << ": " << nlohmann::json(text).dump()
                          << (idsDiffer ? "\n  ids:      " + nlohmann::json(ids).dump()
                                              + "\n  tiktoken: " + nlohmann::json(expected).dump()
                                        : "\n  decodes to other text");
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << lines << " lines";
    EXPECT_GT(lines, 100000);  // the whole corpus was read
}
