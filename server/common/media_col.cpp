/*
 * Builds one media-col collection from a size name, dimensions, margins and an optional source and
 * type. The same inputs also form the media-key, so variants of one size get different keys.
 */
#include "media_col.h"

#include <cstdio>

#include "cups_ptr.h"

namespace quillpost {

ipp_t* create_media_col(const char* media, const char* source, const char* type, int width,
                        int length, int bottom, int left, int right, int top) {
  ipp_t* media_col = ippNew();
  // The parent collection takes its own reference to the size, so this handle releases only the
  // local one on return.
  IppPtr media_size(ippNew());
  char media_key[256];
  // The OR is zero only when all four margins are zero; a negative, left-out margin sets bits and
  // gives no suffix.
  const char* borderless = (bottom | left | right | top) == 0 ? "_borderless" : "";

  // A type without a source keeps an empty place, as in "na_letter_8.5x11in__stationery", so it
  // cannot be mistaken for a source, which follows a single underscore.
  if (type && source)
    snprintf(media_key, sizeof(media_key), "%s_%s_%s%s", media, source, type, borderless);
  else if (type)
    snprintf(media_key, sizeof(media_key), "%s__%s%s", media, type, borderless);
  else if (source)
    snprintf(media_key, sizeof(media_key), "%s_%s%s", media, source, borderless);
  else
    snprintf(media_key, sizeof(media_key), "%s%s", media, borderless);

  ippAddInteger(media_size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
  ippAddInteger(media_size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);

  ippAddString(media_col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-key", nullptr, media_key);
  ippAddCollection(media_col, IPP_TAG_ZERO, "media-size", media_size.get());
  ippAddString(media_col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, media);
  // Zero is a real margin and is written; only negative values are left out.
  if (bottom >= 0)
    ippAddInteger(media_col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-bottom-margin", bottom);
  if (left >= 0) ippAddInteger(media_col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", left);
  if (right >= 0)
    ippAddInteger(media_col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-right-margin", right);
  if (top >= 0) ippAddInteger(media_col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-margin", top);
  if (source)
    ippAddString(media_col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, source);
  if (type) ippAddString(media_col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, type);

  return media_col;
}

}  // namespace quillpost
