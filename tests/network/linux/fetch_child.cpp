// The child side of the network module's child client, on its own: what
// `ambrelle fetch` runs.
#include "network/http_client.hpp"

int main() { return ambrelle::run_fetch_command(); }
