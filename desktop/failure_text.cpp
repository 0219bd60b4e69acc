// The words for a source the core refuses: its heading and its words, as
// every other face says them.
#include "desktop/ebm_loader.h"

namespace ebm_loader {

GdkPixbufError ErrorCodeFor(RefusalKind kind) {
  if (IsNotAnEmblem(kind)) {
    return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  }
  if (kind == RefusalKind::kOutOfMemory) {
    return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  }
  return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

void SetRefusal(GError** error, const Refusal& refusal) {
  char words[kRefusalWordsMax];
  RefusalWords(refusal, words, sizeof words);
  g_set_error(error, GDK_PIXBUF_ERROR, ErrorCodeFor(refusal.kind), "%s: %s", RefusalHeading(refusal.kind),
              words);
}

}  // namespace ebm_loader
