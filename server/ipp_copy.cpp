#include "ipp_copy.h"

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

}  // namespace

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
