#include "shared_ipp.h"

#include <strings.h>

#include <vector>

namespace quillpost {
namespace {

struct CopyWalk {
  ipp_copycb_t filter;
  void* context;
};

// Walking a shared message with ippFirstAttribute/ippNextAttribute moves the
// message's own cursor, which other readers use at the same time;
// ippCopyAttributes walks with a cursor of its own. So the copy is made here
// and libcups is told to copy nothing itself.
int copy_one(void* walk_context, ipp_t* dst, ipp_attribute_t* attr) {
  auto* walk = static_cast<CopyWalk*>(walk_context);
  if (walk->filter && !walk->filter(walk->context, dst, attr)) return 0;
  if (!ippGetName(attr))
    ippAddSeparator(dst);
  else
    copy_attribute(dst, attr);
  return 0;
}

struct Search {
  const char* name;
  ipp_tag_t type;
  ipp_attribute_t* found;
};

int look_at(void* search_context, ipp_t*, ipp_attribute_t* attr) {
  auto* search = static_cast<Search*>(search_context);
  if (search->found) return 0;
  const char* name = ippGetName(attr);
  if (!name || strcasecmp(name, search->name)) return 0;
  ipp_tag_t tag = ippGetValueTag(attr);
  if (search->type == IPP_TAG_ZERO || tag == search->type ||
      (tag == IPP_TAG_TEXTLANG && search->type == IPP_TAG_TEXT) ||
      (tag == IPP_TAG_NAMELANG && search->type == IPP_TAG_NAME))
    search->found = attr;
  return 0;
}

struct Visit {
  ipp_copycb_t visit;
  void* context;
};

int visit_one(void* visit_context, ipp_t* ipp, ipp_attribute_t* attr) {
  auto* visit = static_cast<Visit*>(visit_context);
  visit->visit(visit->context, ipp, attr);
  return 0;
}

}  // namespace

void visit_attributes(ipp_t* ipp, ipp_copycb_t visit, void* context) {
  if (!ipp) return;
  Visit walk{visit, context};
  // ippCopyAttributes walks with a cursor of its own; as the callback
  // always answers 0, nothing is copied and `ipp` is never written.
  ippCopyAttributes(ipp, ipp, 0, visit_one, &walk);
}

ipp_attribute_t* find_attribute(ipp_t* ipp, const char* name, ipp_tag_t type) {
  if (!ipp || !name) return nullptr;
  Search search{name, type, nullptr};
  visit_attributes(ipp, look_at, &search);
  return search.found;
}

ipp_t* copy_collection(ipp_t* src) {
  ipp_t* dst = ippNew();
  copy_attributes(dst, src, nullptr, nullptr);
  return dst;
}

ipp_attribute_t* copy_attribute(ipp_t* dst, ipp_attribute_t* attr) {
  if (ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION) return ippCopyAttribute(dst, attr, 0);

  int count = ippGetCount(attr);
  std::vector<ipp_t*> values;
  values.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) values.push_back(copy_collection(ippGetCollection(attr, i)));
  ipp_attribute_t* copy = ippAddCollections(dst, ippGetGroupTag(attr), ippGetName(attr), count,
                                            const_cast<const ipp_t**>(values.data()));
  // The new attribute holds its own reference to each collection.
  for (ipp_t* value : values) ippDelete(value);
  return copy;
}

void copy_attributes(ipp_t* dst, ipp_t* src, ipp_copycb_t filter, void* context) {
  CopyWalk walk{filter, context};
  ippCopyAttributes(dst, src, 0, copy_one, &walk);
}

}  // namespace quillpost
