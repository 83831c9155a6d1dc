# tkshow.tcl -- showing a tensor in Tk: a saddle of grey levels in a
# label, its size and a few of its pixels.
package require Tk
package require Tensor

tensor::create x -from {linspace -1 1 160}
tensor::create y -from {linspace -1 1 120}
tensor::expr {g(i,j) = (x(j)^2 - y(i)^2 + 1) / 2 * 255}
tensor::create grey -type byte -from {tensor g}
tensor::photo put [image create photo shown] grey
pack [label .l -image shown]
update
puts [format "photo %d %d" [image width shown] [image height shown]]
puts [format "centre %d corner %d" [lindex [shown get 80 60] 0] [grey section {0 0}]]
tensor::create mean -from {reduce mean grey {0 1}}
puts [format "mean %.6f" [mean]]
destroy .
