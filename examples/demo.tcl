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

# --- restructuring ---

# --- data subcommands ---

# --- files and images ---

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
