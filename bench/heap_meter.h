// Bytes on the heap during one call: malloc, calloc, realloc and free of the
// whole process (the module's blocks and zlib's inflate state alike) are
// counted while the meter runs. The portable layer is left as it is.
#ifndef DADAZAVA_BENCH_HEAP_METER_H
#define DADAZAVA_BENCH_HEAP_METER_H

#include <cstdint>

namespace bench {

struct HeapUse {
  std::int64_t peakBytes;     // highest sum of live bytes above the start
  std::uint64_t allocations;  // malloc, calloc and realloc calls
};

void HeapMeterStart();
HeapUse HeapMeterStop();

}  // namespace bench

#endif
