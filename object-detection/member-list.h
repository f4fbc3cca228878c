// Members of the composite classifiers: an owning list that gives its classifiers back through
// Classifier::destroy, the reading of "clList" with the window rule, and the operations that
// every composite does over all of its members.
#ifndef OBJECT_DETECTION_MEMBER_LIST_H
#define OBJECT_DETECTION_MEMBER_LIST_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-node.h"
#include "object-detection/classifier.h"

namespace vesko {

// Gives a classifier back through the factory (kinds it does not know stay with their owner).
struct DestroyClassifier {
  void operator()(Classifier* classifier) const { Classifier::destroy(classifier); }
};
using OwnedClassifier = std::unique_ptr<Classifier, DestroyClassifier>;

// A member whose window is larger than its composite's would let a scan place windows whose
// member reads outside the pool images: refused with std::invalid_argument.
void CheckMemberWindow(const Classifier& member, int width, int height);

class MemberList {
 public:
  MemberList() = default;
  MemberList(const MemberList&) = delete;
  MemberList& operator=(const MemberList&) = delete;
  ~MemberList();

  // Takes ownership; the vector grows first, so a failed growth leaves member with the caller.
  void append(Classifier* member);
  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  Classifier& operator[](size_t i) const { return *members_[i]; }
  const std::vector<Classifier*>& all() const { return members_; }

 private:
  std::vector<Classifier*> members_;
};

// Each element of node["clList"] (when it is an array) through Classifier::create(element, ""),
// skipping what the factory makes nothing of; every member must fit width x height.
void ReadMemberList(const qx::yajl::Node& node, int width, int height, MemberList* members);
// prepare on every member in order, even after a failure; true when all succeed.
bool PrepareAll(const MemberList& members, ImagePool* pool);
std::set<std::string> PreprocsOf(const MemberList& members);
// The reads of all members together.
WindowReach ReachOf(const MemberList& members);
// The key "clList" and an array of the members; the first negative member code, else 0.
int SerializeMembers(const MemberList& members, qx::yajl::Emitter& emitter);
// Clones of every member appended to copy.
void CloneMembers(const MemberList& members, MemberList* copy);
// The largest member window, each side from 0 (signed comparison).
void LargestMemberWindow(const MemberList& members, int* width, int* height);

}  // namespace vesko

#endif  // OBJECT_DETECTION_MEMBER_LIST_H
