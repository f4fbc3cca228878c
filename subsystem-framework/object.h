// Root class of every shared framework object (subsystems, services, the registry, images and
// frame parts). Only objects of this class can be published in the object registry, and they are
// always shared through pointers, never copied.
#pragma once

namespace tbf {

class Object {
public:
  Object() = default;
  virtual ~Object() = default;

  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
};

}  // namespace tbf
