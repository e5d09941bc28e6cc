#include "bridge/dispatch.hpp"

namespace bridge {

bool dispatch_command(shell::App&, shell::Call) {
  return false;
}

}  // namespace bridge
