// The connection side of a provider: the connection object every runtime holds, the optional
// Close a connection offers for when its runtime is dropped, and the basic connection (id and
// parent id) that a provider's own connection embeds.
#pragma once

#include <cstdint>

#include "inventory.vt.h"

namespace plugin {

namespace pb = ::brastel::providers::v1;

// The provider's connection object.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual uint32_t ID() const = 0;
  virtual uint32_t ParentID() const = 0;
};

// A connection that must be closed when its runtime is dropped.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close() = 0;
};

// The basic connection a provider's connection embeds.
class BasicConnection : public Connection {
 public:
  BasicConnection(uint32_t id, uint32_t parent_id) : id_(id), parent_id_(parent_id) {}
  uint32_t ID() const override { return id_; }
  uint32_t ParentID() const override { return parent_id_; }

 private:
  uint32_t id_;
  uint32_t parent_id_;
};

// A basic connection with the given id and the parent id of the asset's first connection.
BasicConnection NewConnection(uint32_t id, const pb::Asset* asset);

}  // namespace plugin
