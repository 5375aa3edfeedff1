/*
 * Builds basic connections, taking the parent id from an asset's first connection, or 0 when there
 * is none.
 */
#include "providers-sdk/v1/plugin/connection.h"

namespace plugin {

BasicConnection NewConnection(uint32_t id, const pb::Asset* asset) {
  uint32_t parent = 0;
  if (asset && !asset->Connections.empty() && asset->Connections.front()) {
    parent = asset->Connections.front()->ParentConnectionId;
  }
  return BasicConnection(id, parent);
}

}  // namespace plugin
