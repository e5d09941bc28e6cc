/*
 * Passes the command-line arguments to app::app_main and returns its exit status unchanged.
 */
#include "main/app_main.hpp"

int main(int argc, char** argv) {
  return app::app_main(argc, argv);
}
