// Member handling shared by the composite classifiers.
#include "object-detection/member-list.h"

#include <stdexcept>
#include <string>

namespace vesko {

// Lets a composite classifier treat its members as one. Members are read from a model node,
// checked against the composite's window, and then owned by the list, which destroys them at the
// end. The remaining functions walk the list in order and combine the answers of its members. A
// member may be as large as its composite but not larger in either direction.
void CheckMemberWindow(const Classifier& member, int width, int height) {
  if (member.width() > width || member.height() > height) {
    throw std::invalid_argument("member window " + std::to_string(member.width()) + "x" +
                                std::to_string(member.height()) + " larger than its composite's " +
                                std::to_string(width) + "x" + std::to_string(height));
  }
}

MemberList::~MemberList() {
  // destroy clears only the loop's copy of the pointer; the entries in members_ still hold the old
  // addresses.
  for (Classifier* member : members_) Classifier::destroy(member);
}

// Ownership passes only once push_back has succeeded. If it throws, the caller still owns the
// member, which is why callers release their own pointer after this call.
void MemberList::append(Classifier* member) { members_.push_back(member); }

void ReadMemberList(const qx::yajl::Node& node, int width, int height, MemberList* members) {
  const qx::yajl::Node list = node["clList"];
  if (!list.IsArray()) return;
  for (size_t i = 0; i < list.Length(); ++i) {
    const qx::yajl::Node element = list[i];
    OwnedClassifier member(Classifier::create(element, ""));
    // An element that gives no classifier is skipped, so the list can be shorter than the array.
    if (!member) continue;
    try {
      CheckMemberWindow(*member, width, height);
    } catch (const std::invalid_argument& error) {
      // Raised again through the element, so that the error is tied to the node at fault.
      element.ThrowInvalidArgument(error.what());
    }
    members->append(member.get());
    member.release();
  }
}

bool PrepareAll(const MemberList& members, ImagePool* pool) {
  bool prepared = true;
  // prepare stands on the left of && so that it runs for each member, even after one has failed.
  for (Classifier* member : members.all()) prepared = member->prepare(pool) && prepared;
  return prepared;
}

std::set<std::string> PreprocsOf(const MemberList& members) {
  std::set<std::string> names;
  for (Classifier* member : members.all()) names.merge(member->preprocs());
  return names;
}

// Gives the smallest rectangle that covers the reach of every member: columns -2 to 3 and -5 to 1
// combine to -5 to 3.
WindowReach ReachOf(const MemberList& members) {
  WindowReach reads;
  for (Classifier* member : members.all()) reads.include(member->reach());
  return reads;
}

int SerializeMembers(const MemberList& members, qx::yajl::Emitter& emitter) {
  emitter.EmitKey("clList");
  qx::yajl::Emitter::ArrayScope array(emitter);
  for (Classifier* member : members.all()) {
    if (const int status = member->serialize(emitter); status < 0) return status;
  }
  return 0;
}

void CloneMembers(const MemberList& members, MemberList* copy) {
  for (Classifier* member : members.all()) {
    OwnedClassifier clone(member->clone());
    copy->append(clone.get());
    clone.release();
  }
}

// The two maxima are independent and may come from different members: 20x10 and 12x30 give 20x30.
// An empty list gives 0x0.
void LargestMemberWindow(const MemberList& members, int* width, int* height) {
  *width = 0;
  *height = 0;
  for (Classifier* member : members.all()) {
    if (member->width() > *width) *width = member->width();
    if (member->height() > *height) *height = member->height();
  }
}

}  // namespace vesko
