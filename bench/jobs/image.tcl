# image.tcl -- the image pipeline: a colour PNG to grey levels, its range
# and bright pixels, a crop turned upside down and saved as a PNG.
package require Tensor

set folder [lindex $argv 0]
tensor::create img -initfile [file join $folder scene.png]
tensor::create grey -from {reduce mean img {2}}
grey /= scalar 255
puts [format "size %d %d" {*}[grey dimensions]]
puts [format "range %.6f %.6f" {*}[grey minmax]]
puts "bright [llength [grey listindices where > scalar 0.8]]"
tensor::create crop -from {tensor grey section {{10 end-10} {5 end-5}}}
tensor::create flipped -from {tensor crop section {{end 0 -1} *}}
tensor::create mean -from {reduce mean crop {0 1}}
puts [format "crop %d %d mean %.6f" {*}[crop dimensions] [mean]]
flipped *= scalar 255
tensor::create out -type byte -from {tensor flipped}
out write [file join $folder out_tcl.png] png
tensor::create total -from {reduce sum out {0 1}}
puts [format "saved %.0f" [total]]
