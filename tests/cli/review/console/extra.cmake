# The Windows console's own tests, in a program of their own: the key decoding and the
# frames' VT pieces, the console given back on every way out, and the program's terminal
# views in a Wine console under tmux.
varnalo_test(cli_console_test ${CMAKE_CURRENT_LIST_DIR} RUNS_PROGRAM LIBRARIES varnalo_cli_review)
