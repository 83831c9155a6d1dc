# w_filters.tcl --
#
#	The image filters on a 4000 x 3000 RGB image of doubles: 3 x 3 and
#	9 x 9 convolutions, a gaussian of sigma 3, a sobel gradient and a 5 x 5
#	median, each channel filtered alike, on one thread and on the default
#	threads, against scipy.ndimage (one thread) with OpenCV's rows beside;
#	and a byte image's median and gaussian. Sourced by run.tcl.

set make {
    tensor::config -seed 11
    tensor::create img -size {4000 3000 3}; img = random uniform
    tensor::create k3 -size {3 3}; k3 = random uniform
    tensor::create k9 -size {9 9}; k9 = random uniform
    tensor::create out -size {4000 3000 3}
}
set makeBytes {
    tensor::config -seed 11
    tensor::create imgb -type byte -size {4000 3000 3}; imgb = random integer 0 255
    tensor::create outb -type byte -size {4000 3000 3}
}
foreach {threads tag} [list 1 1t $::defaultThreads mt] {
    set setup "tensor::config -threads $threads; $make"
    workload flt_conv3_$tag $setup {out = convolve img k3}
    workload flt_conv9_$tag $setup {out = convolve img k9}
    workload flt_gauss3_$tag $setup {out = gaussian_filter img 3 -indices {0 1}}
    workload flt_sobel_$tag $setup {out = sobel img 0 -indices {0 1}}
    workload flt_median5_$tag $setup {out = median_filter img 5 -indices {0 1}}
    set setup "tensor::config -threads $threads; $makeBytes"
    workload flt_bmedian5_$tag $setup {outb = median_filter imgb 5 -indices {0 1} -type byte}
    workload flt_bgauss3_$tag $setup {outb = gaussian_filter imgb 3 -indices {0 1} -type byte}
}
foreach {kind label cv} {
    conv3 "convolve 3x3" 1  conv9 "convolve 9x9" 1  gauss3 "gaussian sigma 3" 1
    sobel "sobel" 1  median5 "median 5x5" 0  bmedian5 "byte median 5x5" 1
    bgauss3 "byte gaussian sigma 3" 1
} {
    row "$label 4000x3000x3, 1 thread" flt_${kind}_1t numpy flt_$kind 1.0
    row "$label 4000x3000x3, $::defaultThreads threads" flt_${kind}_mt numpy flt_$kind 1.0
    if {$cv} {
        row "$label, 1 thread vs OpenCV" flt_${kind}_1t numpy cv_$kind {}
        row "$label, $::defaultThreads threads vs OpenCV" flt_${kind}_mt numpy cv_$kind@mt {}
    }
}
