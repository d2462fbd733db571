# After tr -d '\r': cuts each line into pieces of 79 bytes, one a line (a
# line of 79k bytes ends with an empty piece). GNU sed, LC_ALL=C, -E.
s/.{79}/&\n/g
