// The words for a source the core refuses: its heading and its words, as
// every other face says them.
#include "desktop/ebm_loader.h"

namespace ebm_loader {

GdkPixbufError ErrorCodeFor(ebm::RefusalKind kind) {
  if (ebm::IsNotAnEmblem(kind)) {
    return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  }
  if (kind == ebm::RefusalKind::kOutOfMemory) {
    return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  }
  return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

void SetRefusal(GError** error, const ebm::Refusal& refusal) {
  char words[ebm::kRefusalWordsMax];
  ebm::RefusalWords(refusal, words, sizeof words);
  g_set_error(error, GDK_PIXBUF_ERROR, ErrorCodeFor(refusal.kind), "%s: %s", ebm::RefusalHeading(refusal.kind),
              words);
}

}  // namespace ebm_loader
