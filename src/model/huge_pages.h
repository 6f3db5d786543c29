#pragma once
// Room for a large table in huge pages where the system gives them: a fresh
// table of many MiB is otherwise filled one 4 KiB page fault at a time, which
// on a run of the soup of 10^6 points as STL costs about a tenth of its time.
// Only a hint: the table's contents and behaviour stay those of a reserve().
#include <cstddef>
#include <vector>

// Asks the system to back the whole 2 MiB pages within [DATA, DATA + BYTES)
// by huge pages when they are first touched; nothing below 2 MiB.
void advise_huge_pages(void* data, std::size_t bytes);

// TABLE.reserve(N), the room then advised as above before anything touches it.
template <class T>
void reserve_huge(std::vector<T>& table, std::size_t n) {
  table.reserve(n);
  advise_huge_pages(table.data(), table.capacity() * sizeof(T));
}
