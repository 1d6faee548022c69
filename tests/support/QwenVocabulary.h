#pragma once

#include <cstdlib>
#include <string>

namespace sorvin::test {

// Where tools/qwen-vocab leaves the real Qwen3 vocabulary in tokenizer.json form and the corpus
// with tiktoken's ids: the user's cache, never the repository.
inline std::string qwenVocabularyFolder()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    const std::string base = cache && *cache ? std::string(cache) : std::string(home ? home : "/tmp") + "/.cache";
    return base + "/sorvin-ci/qwen3-vocabulary";
}

}  // namespace sorvin::test
