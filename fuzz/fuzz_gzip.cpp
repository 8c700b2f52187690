// Fuzzes the gzip header parser and the inflating reader through a DataFile
// over memory, and checks every byte it reads against zlib's own gzip
// decoding of the same bytes. The first byte picks the variant: bit 0
// scrambles the input (so the descrambler runs), bit 1 puts a valid gzip
// header in front of the rest (so the inflater sees data quickly), bits 2-3
// pick the reading calls.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/files.h"
#include "core/mem.h"
#include "core/scramble.h"

namespace {

constexpr size_t READ_LIMIT = 64u << 20;  // keep zip bombs short

voidpf zlib_alloc(voidpf, uInt items, uInt size) { return mem_alloc_zeroed(items, size); }
void zlib_free(voidpf, voidpf block) { mem_free(block); }

// zlib's decoding of a gzip stream: what the file layer should read.
struct Reference {
  uint8_t* bytes;
  size_t size;
  bool header_read;  // zlib accepted the whole gzip header
  bool capped;       // the output went past READ_LIMIT and was cut there
};

// The file layer checks neither the header CRC nor the trailer's CRC and
// length, so zlib is told not to either; everything else (magic, method,
// reserved flags, the deflate data) zlib judges by itself. The output is
// what zlib produced before the end of the stream, an error or the end of
// the input.
bool reference_inflate(const uint8_t* data, size_t size, Reference* ref) {
  memset(ref, 0, sizeof *ref);
  z_stream z;
  memset(&z, 0, sizeof z);
  z.zalloc = zlib_alloc;
  z.zfree = zlib_free;
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  gz_header header;
  memset(&header, 0, sizeof header);
  bool ok = inflateValidate(&z, 0) == Z_OK && inflateGetHeader(&z, &header) == Z_OK;
  z.next_in = (Bytef*)data;
  z.avail_in = (uInt)size;
  size_t capacity = 0;
  while (ok) {
    if (ref->size == capacity) {
      if (capacity > READ_LIMIT) {
        ref->capped = true;
        break;
      }
      capacity = capacity ? capacity * 2 : 4096;
      uint8_t* bigger = (uint8_t*)mem_realloc(ref->bytes, capacity);
      if (!bigger) {
        ok = false;
        break;
      }
      ref->bytes = bigger;
    }
    z.next_out = ref->bytes + ref->size;
    z.avail_out = (uInt)(capacity - ref->size);
    int ret = inflate(&z, Z_NO_FLUSH);
    ref->size = capacity - z.avail_out;
    if (ret != Z_OK || z.avail_out != 0) break;  // end, error, or all input used
  }
  ref->header_read = header.done == 1;
  inflateEnd(&z);
  if (!ok) mem_free(ref->bytes);
  return ok;
}

// Length of the line data_read_line should return at ref[at]: through the
// first '\n', at most size - 1 bytes, or to the end.
size_t expected_line(const Reference& ref, size_t at, size_t size) {
  size_t n = 0;
  while (at + n < ref.size && n < size - 1) {
    if (ref.bytes[at + n++] == '\n') break;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  static const uint8_t HEADER[10] = {31, 139, 8, 0, 0, 0, 0, 0, 0, 3};
  bool add_header = mode & 2;
  size_t total = size + (add_header ? sizeof HEADER : 0);
  uint8_t* bytes = (uint8_t*)mem_alloc(total ? total : 1);
  if (!bytes) return 0;
  if (add_header) memcpy(bytes, HEADER, sizeof HEADER);
  if (size) memcpy(bytes + (add_header ? sizeof HEADER : 0), data, size);
  Reference ref;
  if (!reference_inflate(bytes, total, &ref)) {
    mem_free(bytes);
    return 0;
  }
  bool scrambled = mode & 1;
  if (scrambled) {
    // Store the scrambled form so descrambling gives back the bytes built above.
    ScrambleStream s;
    scramble_start(&s);
    scramble_apply(&s, bytes, total);
  }
  DataFile* f = data_open_memory(bytes, total, true, scrambled);
  mem_free(bytes);
  // The file layer opens exactly the streams whose header zlib accepts.
  if ((f != nullptr) != ref.header_read) __builtin_trap();
  if (!f) {
    mem_free(ref.bytes);
    return 0;
  }
  char line[97];
  uint8_t block[1500];
  size_t at = 0;  // bytes read so far, all equal to ref.bytes[0, at)
  for (int step = 0; at <= READ_LIMIT; step++) {
    int how = ((mode >> 2) + step) & 3;
    bool at_end = at == ref.size;
    if (how == 0) {
      int c = data_getc(f);
      if (at_end != (c == EOF)) __builtin_trap();
      if (at_end) break;
      if (c != ref.bytes[at]) __builtin_trap();
      at++;
    } else if (how == 1) {
      char* got = data_read_line(f, line, sizeof line);
      size_t want = expected_line(ref, at, sizeof line);
      if ((got == nullptr) != (want == 0)) __builtin_trap();
      if (!got) break;
      if (memcmp(line, ref.bytes + at, want) != 0 || line[want] != 0) __builtin_trap();
      at += want;
    } else if (how == 2) {
      size_t got = data_read(f, block, sizeof block);
      size_t left = ref.size - at;
      if (got != (left < sizeof block ? left : sizeof block)) __builtin_trap();
      if (got == 0) break;
      if (memcmp(block, ref.bytes + at, got) != 0) __builtin_trap();
      at += got;
    } else {
      int a = data_peek(f);
      int b = data_peek(f);
      if (a != b) __builtin_trap();
      if (at_end != (a == EOF)) __builtin_trap();
      if (at_end) break;
      if (a != ref.bytes[at] || data_getc(f) != a) __builtin_trap();
      at++;
    }
  }
  // Read to the end (not cut at the limit): nothing may follow.
  if (at == ref.size && !ref.capped && data_getc(f) != EOF) __builtin_trap();
  data_close(f);
  mem_free(ref.bytes);
  return 0;
}
