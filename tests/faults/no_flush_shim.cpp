// Preloaded into tarn-cli to plant a fault the power-cut test must catch: a
// writer whose flush of the new file's data does nothing, so that it is put
// in place while its bytes are only in the page cache.
#include <unistd.h>

extern "C" int fdatasync(int) { return 0; }
