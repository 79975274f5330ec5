#pragma once

#include <cstddef>
#include <functional>

namespace kelvora {

// How many parts a long computation is split into: one a core, at most 8.
std::size_t workerCount();

// Runs work(0) .. work(parts - 1) at the same time: part 0 on the calling
// thread, the others on joining threads. A part whose thread cannot be
// started runs on the calling thread. Returns when every part has ended;
// then rethrows the first failure of any part.
void runParts(std::size_t parts, const std::function<void(std::size_t part)>& work);

} // namespace kelvora
