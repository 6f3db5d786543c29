#pragma once
// BLOCKS blocks of output, block k made by MAKE(k, text), handed to PUT(text)
// in order, on TEAM: a batch of one block per hand at a time, one part putting
// the batch before while the others make the next, so that the writing
// overlaps the making. The bytes are those of the blocks put one after the
// other, whatever the team.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "meshmend/threads.h"

template <class Make, class Put>
void make_and_put_in_order(worker_team& team, std::size_t blocks, const Make& make,
                           const Put& put) {
  const std::size_t hands = std::max<std::size_t>(1, std::min(usable_threads(), blocks));
  std::vector<std::vector<char>> made[2] = {std::vector<std::vector<char>>(hands),
                                            std::vector<std::vector<char>>(hands)};
  std::size_t before = 0;  // blocks of the batch made last, not yet put
  std::size_t turn = 0;
  const auto put_batch = [&put](const std::vector<std::vector<char>>& batch, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      put(batch[k]);
    }
  };
  for (std::size_t b0 = 0; b0 < blocks; b0 += hands, turn ^= 1U) {
    const std::size_t batch = std::min(hands, blocks - b0);
    std::vector<std::vector<char>>& now = made[turn];
    const std::vector<std::vector<char>>& last = made[turn ^ 1U];
    const std::size_t writer = before > 0 ? 1 : 0;
    team.run(batch + writer, [&](std::size_t k) {
      if (k < writer) {
        put_batch(last, before);
        return;
      }
      make(b0 + k - writer, now[k - writer]);
    });
    before = batch;
  }
  put_batch(made[turn ^ 1U], before);
}
