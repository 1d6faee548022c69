#pragma once

#include <cstdint>

namespace sorvin {

// Model passes of fewer tokens than this give each token the same figures whatever else shares
// the pass: the runtime's attention splits them over fixed pieces of positions and its products
// round each token alone, where longer passes run as matrix products whose sums depend on the
// pass. A caller whose answers must not depend on how its tokens fall into passes keeps its verify
// passes (a draft and the token before it) and prefill blocks shorter than this.
inline constexpr int64_t kPassIndependenceLimit = 16;

}  // namespace sorvin
