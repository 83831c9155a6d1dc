# demo.tcl --
#
#	A short tour of the Tensor package. Run it with "make demo".

package require Tensor
proc show {script} {
    puts "% $script"
    set result [uplevel 1 $script]
    if {$result ne ""} {
        puts $result
    }
}

puts "Tensor [package present Tensor]"

# Creating tensors and reading them back.
show {tensor::create m -type int -initial {{1 2 3} {4 5 6}}}
show {m dimensions}
show {m type}
show {m section {1 *}}
show {m section {* 2}}
show {m}
show {tensor::create z -size {2 2}}
show {z}
show {tensor::exists m}

# --- arithmetic and comparisons ---
show {tensor::create g -size {3 3}}
show {g = scalar 1.5}
show {g section {0 *} += array {1 2 3}}
show {g section {* 1} = tensor g section {2 *}}
show {g}
show {tensor::create A -initial {{1 2} {3 4} {5 6}}}
show {tensor::create B -initial {{1 0 1} {0 1 1}}}
show {g = multensor A B {1 0}}
show {g}
show {g section {0 0} = contraction g {0 1}}
show {g section {0 0}}
show {tensor::create x -initial {1 2 3}}
show {tensor::create y -initial {1 10 100}}
show {g = outer x y}
show {g section {1 *} = boolean g section {0 *} > scalar 2}
show {g}
show {g < scalar 500}
show {g section {* 0} <= tensor x}
rename g {}; rename A {}; rename B {}; rename x {}; rename y {}

# --- restructuring ---
show {tensor::create r -type int -initial {{1 2 3} {4 5 6}}}
show {r permuteindices {1 0}}
show {r}
show {r insert 2 row after end}
show {r}
show {r swap col {0 1}}
show {r}
show {r delete row {0 4}}
show {r reshape {6}}
show {r}
rename r {}

# --- data subcommands ---
show {tensor::create t -initial {{-1.5 2.7} {4 9}}}
show {t apply floor}
show {t section {1 *} apply sqrt}
show {t}
show {t minmax}
show {t minmax -indices}
show {t put into a if > 2 -offset {1 1}}
show {array get a}
rename t {}

# --- files and images ---
close [file tempfile tmpPath]
show {m write $tmpPath text}
set f [open $tmpPath]
puts "file: [string map {\n " | "} [string trim [read $f]]]"
close $f
show {tensor::create fromFile -initfile $tmpPath}
show {fromFile}
set f [open $tmpPath w+]
puts $f "P2 3 2 4\n0 1 2\n3 4 4"
seek $f 0
show {tensor::create grey -initchannel $f}
show {grey}
close $f
file delete $tmpPath
rename fromFile {}
rename grey {}

# --- index notation ---
show {tensor::create A -initial {{1 2} {3 4}}}
show {tensor::create B -initial {{5 6} {7 8}}}
show {tensor::create P -size {2 2}}
show {tensor::create v -size 2}
show {tensor::create u -initial {1 1}}
show {tensor::expr {P(i,k) = A(i,j)*B(j,k)}}
show {P}
show {tensor::expr {v(i=end:0:-1) = A(i,j)*u(j)}}
show {v}
show {tensor::expr {v(i) = A(i,i); P(i=0,j) = B(i=1,j); P(j,i) += 0.5*A(i,j)}}
show {list [v] [P]}
rename A {}; rename B {}; rename P {}; rename v {}; rename u {}

rename m {}
rename z {}
