# w_images.tcl --
#
#	Images: PNG write and read of a 2000 x 2000 RGB image against PIL at
#	zlib level 6 (the image numpy's side makes, a smooth pattern with
#	noise, read by both), the raw PPM writer; and, under an X server
#	(Xvfb where no display is set), tensor::photo put and get of a 1000 x
#	1000 RGB image against Tk's own photo copy and "data -format ppm", and
#	a double field with -range against the byte case. Sourced by run.tcl.

# The test image: numpy's side leaves it as .npy in the work folder; where
# it has not run, the same kind of pattern from tensor operations.
proc benchImage {name} {
    set src [file join $::work png_src.npy]
    if {[file exists $src]} {
        tensor::create $name -initfile $src
        return
    }
    tensor::create ramp -initial [lmap i [lsearch -all [lrepeat 2000 x] x] {expr {$i * 0.05}}]
    tensor::create one -size 2000
    one = scalar 1
    tensor::create f -size {2000 2000}
    tensor::expr {f(i,j) = ramp(i)*one(j) + one(i)*ramp(j)}
    f apply sin
    f *= scalar 100
    f += scalar 128
    tensor::create $name -type byte -size {2000 2000 3}
    foreach k {0 1 2} {
        $name section [list * * $k] = tensor f
    }
    rename ramp {}; rename one {}; rename f {}
}

workload png_write {
    benchImage img; set ::xfile [file join $::work tcl_png.png]
} {img write $::xfile png}
workload png_read {
    benchImage img; set ::xfile [file join $::work tcl_png_r.png]
    img write $::xfile png; rename img {}
} {tensor::create r -initfile $::xfile; rename r {}}
workload ppm_write {
    benchImage img; set ::xfile [file join $::work tcl_ppm.ppm]
} {img write $::xfile ppm}

row "png write 2000x2000 RGB (PIL)" png_write numpy png_write 1.5
row "png read 2000x2000 RGB (PIL)" png_read numpy png_read 1.5
row "ppm write 2000x2000 RGB (PIL)" ppm_write numpy ppm_write {}

source [file join [file dirname [file normalize [info script]]] .. tools xserver.tcl]
if {[startXServer] && ![catch {package require Tk}]} {
    wm withdraw .
    # A 1000 x 1000 RGB byte image, the photo it fills, and a double field.
    proc photoSetup {} {
        foreach p {benchSrc benchDst} {
            catch {image delete $p}
            image create photo $p
        }
        benchImage big
        tensor::create img -type byte -size {1000 1000 3}
        img = tensor big section {{0 999} {0 999} *}
        rename big {}
        tensor::photo put benchSrc img
        tensor::create field -size {1000 1000}
        field = tensor img section {* * 0}
        field /= scalar 128
        field -= scalar 1
    }
    workload photo_put {photoSetup} {tensor::photo put benchDst img}
    workload photo_put_field {photoSetup} {tensor::photo put benchDst field -range {-1.0 1.0}}
    workload tk_copy {photoSetup} {benchDst copy benchSrc}
    workload photo_get {photoSetup} {tensor::photo get benchSrc got; rename got {}}
    workload tk_data_ppm {photoSetup} {benchSrc data -format ppm}

    row "photo put 1000x1000 RGB (Tk copy)" photo_put ours tk_copy 1.5
    row "photo get 1000x1000 (data -format ppm)" photo_get ours tk_data_ppm 1.5
    row "photo put 1000x1000 double -range" photo_put_field ours photo_put 2
}
