// Test support placeholder; the test host and the dBASE writer replace it.
