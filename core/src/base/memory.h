// Memory a long operation freed is given back to the system once the objects that shared its pages
// are freed too: the operation asks for it, and closing the repository it read gives it back.
// Without that, the allocator keeps the pages of a walk over a long history for the process.
#pragma once

namespace pexa {

void give_back_memory_later() noexcept;
// Gives freed memory back to the system when an operation asked for it since the last call.
void give_back_memory_if_asked() noexcept;

}  // namespace pexa
